// Counting the heap allocations one loaded module makes, from outside: the
// module's imports of the C runtime's and the system's allocators are pointed
// at counting functions that pass every call on, and calls are counted while
// a chosen thread is being watched. Allocations of other modules (the test
// program, the system's own libraries) are not seen.
#pragma once

#include <windows.h>

// Points the module's import of dll!function at replacement, as tracing tools
// do, and returns the address it held; null when the module does not import it.
void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement);

// Counts the allocations of one module made on the thread that calls Begin,
// until End. One counter at a time; it must not outlive the module, whose
// imports it gives back on destruction.
class ModuleAllocationCounter
{
public:
  explicit ModuleAllocationCounter(HMODULE module);
  ~ModuleAllocationCounter();
  ModuleAllocationCounter(const ModuleAllocationCounter&) = delete;
  ModuleAllocationCounter& operator=(const ModuleAllocationCounter&) = delete;

  // Whether malloc, calloc and realloc of msvcrt were all found and patched
  // (HeapAlloc and VirtualAlloc are watched too when the module imports them).
  bool Patched() const { return mPatched; }

  void Begin();  // counts the calling thread's allocations from now on
  void End();    // stops counting; the count stays
  void Reset();  // the count back to zero
  int Count() const;

private:
  struct Patch
  {
    const char* dll;
    const char* function;
    void* replacement;
    void* original;  // null when the module does not import it
  };
  HMODULE mModule;
  Patch mPatches[5];
  bool mPatched = false;
};
