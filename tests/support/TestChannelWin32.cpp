/*
 * Implements the Windows side of the test channel helpers over named file mappings in the Local
 * namespace, and the write watch with a vectored exception handler. The watched pages are made
 * read-only, so a write raises an access violation; the handler then makes them writable and sets
 * the trap flag. The single-step exception that follows notes the observed byte, clears the flag
 * and protects the pages again. gStepping ties each single step to a write of the watch, so other
 * single-step exceptions pass on to other handlers.
 */
#include "TestChannel.h"
#include "TestChannelWatch.h"

#include <windows.h>

#include <atomic>

const bool kChannelOutlivesItsProcesses = false;

std::string UniqueChannelName()
{
  static std::atomic<int> counter{0};
  return "VadrikTest_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(counter++);
}

// A mapping vanishes with its last holder: nothing to remove.
void RemoveChannel(const std::string&) {}

bool ChannelExists(const std::string& name)
{
  HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, ("Local\\" + name).c_str());
  if (!h) return false;
  CloseHandle(h);
  return true;
}

ClaimRecordReader::ClaimRecordReader(const std::string& name)
{
  // Creates the 24-byte holder mapping, or opens it when it already exists; a failure leaves the
  // handle 0, which the destructor skips.
  handle = (intptr_t)CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 24,
                                        ("Local\\" + name + ".claims.holder").c_str());
}

ClaimRecordReader::~ClaimRecordReader()
{
  if (handle) CloseHandle((HANDLE)handle);
}

void UseTmpdir(const std::string& dir) { SetEnvironmentVariableA("TMPDIR", dir.c_str()); }

namespace {

uintptr_t gWatchFrom, gWatchTo;
const volatile uint8_t* gWatched;
uint8_t gNotes[4096];
size_t gNoteCount;
bool gStepping;

void Protect(DWORD protection)
{
  DWORD old;
  VirtualProtect((void*)gWatchFrom, gWatchTo - gWatchFrom, protection, &old);
}

// A write into the watched pages goes through one instruction at a time
// (the trap flag), and the byte is noted after each.
LONG CALLBACK OnException(EXCEPTION_POINTERS* e)
{
  const EXCEPTION_RECORD* r = e->ExceptionRecord;
  // The first parameter is 1 for a write and the second is the address written, so only writes
  // into the watched pages are taken.
  if (r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r->NumberParameters >= 2 && r->ExceptionInformation[0] == 1 &&
      r->ExceptionInformation[1] >= gWatchFrom && r->ExceptionInformation[1] < gWatchTo)
  {
    Protect(PAGE_READWRITE);
    e->ContextRecord->EFlags |= 0x100;
    gStepping = true;
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (r->ExceptionCode == EXCEPTION_SINGLE_STEP && gStepping)
  {
    gStepping = false;
    if (gNoteCount < sizeof gNotes) gNotes[gNoteCount++] = *gWatched;
    e->ContextRecord->EFlags &= ~0x100u;
    Protect(PAGE_READONLY);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

std::vector<uint8_t> ByteAfterEachWrite(void* begin, size_t size, const volatile uint8_t* observed,
                                        const std::function<void()>& action)
{
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const uintptr_t page = info.dwPageSize;
  gWatchFrom = (uintptr_t)begin & ~(page - 1);
  gWatchTo = ((uintptr_t)begin + size + page - 1) & ~(page - 1);
  gWatched = observed;
  gNoteCount = 0;
  gStepping = false;
  // A first argument of 1 puts this handler ahead of those already registered.
  void* handler = AddVectoredExceptionHandler(1, OnException);
  if (!handler) return {};
  Protect(PAGE_READONLY);
  action();
  Protect(PAGE_READWRITE);
  RemoveVectoredExceptionHandler(handler);
  return std::vector<uint8_t>(gNotes, gNotes + gNoteCount);
}
