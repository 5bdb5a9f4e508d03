/*
 * Routes one module's calls to msvcrt's malloc, calloc and realloc and to kernel32's HeapAlloc and
 * VirtualAlloc through counting wrappers by rewriting that module's import slots. Each wrapper
 * calls the real export. The constructor patches the slots and the destructor puts back each one
 * it changed. Begin, End and Reset act on globals that every counter shares, so only one thread's
 * calls are counted at a time.
 */
#include "ModuleAllocations.h"

#include <atomic>
#include <cstring>

void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement)
{
  auto* base = reinterpret_cast<unsigned char*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  // e_lfanew gives the offset of the NT headers from the module base.
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!dir.VirtualAddress) return nullptr;
  // The descriptor list ends at an entry whose Name is 0.
  for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp)
  {
    if (_stricmp(reinterpret_cast<const char*>(base + imp->Name), dll) != 0) continue;
    // OriginalFirstThunk keeps the import names. When it is absent, FirstThunk is read for the
    // names too. The two arrays run in step, so the n-th name belongs to the n-th slot.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + (imp->OriginalFirstThunk ? imp->OriginalFirstThunk
                                                                                           : imp->FirstThunk));
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots)
    {
      // Imports by ordinal have no name to compare, so they are skipped.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      void* previous = reinterpret_cast<void*>(slots->u1.Function);
      DWORD old = 0;
      // The slot's page may be read-only, so it is made writable for this one pointer and its old
      // protection is restored afterwards.
      VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof(void*), old, &old);
      // Only the first matching slot is patched.
      return previous;
    }
  }
  return nullptr;
}

namespace {

// The counting functions are plain functions an import slot can hold, so
// what they count lives here.
std::atomic<DWORD> gCountingThread{0};
std::atomic<int> gAllocations{0};

template <class F>
F Real(const char* dll, const char* name)
{
  // Resolves the export from the loaded DLL itself rather than through the patched slot, so a
  // wrapper never calls itself.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(dll), name)));
}
void CountIfWatched()
{
  // A zero in gCountingThread, set by End or by the destructor, stops all counting.
  if (gCountingThread.load() == GetCurrentThreadId()) ++gAllocations;
}
void* __cdecl CountMalloc(size_t n)
{
  CountIfWatched();
  // The function-local static looks up the real function once, on the first call.
  static auto real = Real<void*(__cdecl*)(size_t)>("msvcrt.dll", "malloc");
  return real(n);
}
void* __cdecl CountCalloc(size_t n, size_t m)
{
  CountIfWatched();
  static auto real = Real<void*(__cdecl*)(size_t, size_t)>("msvcrt.dll", "calloc");
  return real(n, m);
}
void* __cdecl CountRealloc(void* p, size_t n)
{
  CountIfWatched();
  static auto real = Real<void*(__cdecl*)(void*, size_t)>("msvcrt.dll", "realloc");
  return real(p, n);
}
LPVOID WINAPI CountHeapAlloc(HANDLE h, DWORD flags, SIZE_T n)
{
  CountIfWatched();
  static auto real = Real<LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T)>("kernel32.dll", "HeapAlloc");
  return real(h, flags, n);
}
LPVOID WINAPI CountVirtualAlloc(LPVOID a, SIZE_T n, DWORD t, DWORD p)
{
  CountIfWatched();
  static auto real = Real<LPVOID(WINAPI*)(LPVOID, SIZE_T, DWORD, DWORD)>("kernel32.dll", "VirtualAlloc");
  return real(a, n, t, p);
}

}  // namespace

ModuleAllocationCounter::ModuleAllocationCounter(HMODULE module)
  : mModule(module),
    mPatches{{"msvcrt.dll", "malloc", reinterpret_cast<void*>(&CountMalloc), nullptr},
             {"msvcrt.dll", "calloc", reinterpret_cast<void*>(&CountCalloc), nullptr},
             {"msvcrt.dll", "realloc", reinterpret_cast<void*>(&CountRealloc), nullptr},
             {"kernel32.dll", "HeapAlloc", reinterpret_cast<void*>(&CountHeapAlloc), nullptr},
             {"kernel32.dll", "VirtualAlloc", reinterpret_cast<void*>(&CountVirtualAlloc), nullptr}}
{
  int crt = 0;
  // Indices 0 to 2 are the msvcrt entries. mPatched needs all three, while the kernel32 ones are
  // optional. A module that imports malloc but not calloc gives crt 2 and mPatched false, yet its
  // malloc is still patched and counted.
  for (int i = 0; i < 5; ++i)
  {
    Patch& p = mPatches[i];
    p.original = PatchImport(mModule, p.dll, p.function, p.replacement);
    if (i < 3 && p.original) ++crt;
  }
  mPatched = crt == 3;
  // The globals may still hold a previous counter's thread and count, so both start at zero here.
  gCountingThread = 0;
  gAllocations = 0;
}

ModuleAllocationCounter::~ModuleAllocationCounter()
{
  // Counting stops first, then only the imports that were found are pointed back at their
  // originals.
  gCountingThread = 0;
  for (const Patch& p : mPatches)
    if (p.original) PatchImport(mModule, p.dll, p.function, p.original);
}

// Replaces any thread that was watched before.
void ModuleAllocationCounter::Begin() { gCountingThread = GetCurrentThreadId(); }

void ModuleAllocationCounter::End() { gCountingThread = 0; }

void ModuleAllocationCounter::Reset() { gAllocations = 0; }

int ModuleAllocationCounter::Count() const { return gAllocations.load(); }
