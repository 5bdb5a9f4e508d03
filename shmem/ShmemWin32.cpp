// The channel over a named Win32 file mapping backed by the paging file:
// "Local\<name>", in the log-on session's namespace.
#include "Shmem.h"
#include "ShmemHeader.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

struct Shmem
{
  char* name;      // the caller's name, without "Local\"
  void* base;      // the view; null while none is mapped
  HANDLE mapping;  // null while none is open
  uint64_t dataSize;
  unsigned char created;
  char* mappingName;  // "Local\<name>"
};

namespace {

// Milliseconds by the tick count, which is monotonic: each Sleep(1) lasts a
// whole timer period (often 15.6 ms), so counting pauses would not bound a
// wait.
uint64_t NowMs() { return GetTickCount64(); }

void Pause() { Sleep(1); }

void Free(Shmem* s)
{
  s->created = 0;
  if (s->base) UnmapViewOfFile(s->base);
  s->base = nullptr;
  if (s->mapping) CloseHandle(s->mapping);
  s->mapping = nullptr;
  std::free(s->mappingName);
  std::free(s->name);
  std::free(s);
}

void Report(const Shmem* s, const char* what)
{
  std::fprintf(stderr, "shmem(\"%s\", %d) failed: %s (error %lu)\n", s->name, (int)s->dataSize, what, (unsigned long)GetLastError());
}

}  // namespace

Shmem* ShmemOpen(const char* name, uint64_t dataSize)
{
  if (!name) return nullptr;
  Shmem* s = (Shmem*)std::calloc(1, sizeof(Shmem));
  if (!s) return nullptr;
  const size_t n = std::strlen(name);
  s->name = (char*)std::malloc(n + 1);
  char* mappingName = s->mappingName = (char*)std::malloc(n + 7);
  if (!s->name || !mappingName)
  {
    Free(s);
    return nullptr;
  }
  std::memcpy(s->name, name, n + 1);
  std::memcpy(mappingName, "Local\\", 6);
  std::memcpy(mappingName + 6, name, n + 1);
  s->dataSize = dataSize;
  const DWORD len = (DWORD)(dataSize + kShmemHeaderSize);

  s->mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, mappingName);
  if (!s->mapping)
  {
    // The system elects the creator: a create that finds the mapping made
    // in the meantime by another process returns it and says so.
    s->created = 1;
    s->mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, len, mappingName);
    if (s->mapping && GetLastError() == ERROR_ALREADY_EXISTS) s->created = 0;
  }
  if (!s->mapping)
  {
    Report(s, "cannot create");
    Free(s);
    return nullptr;
  }
  // A mapping shorter than len cannot be viewed at that length.
  s->base = MapViewOfFile(s->mapping, FILE_MAP_ALL_ACCESS, 0, 0, len);
  if (!s->base)
  {
    Report(s, "cannot map");
    Free(s);
    return nullptr;
  }
  if (!shmem_header::Settle((unsigned char*)s->base, s->created, name, dataSize, NowMs, Pause))
  {
    Free(s);
    return nullptr;
  }
  return s;
}

void* ShmemData(Shmem* handle)
{
  if (!handle || !handle->base) return nullptr;
  return (unsigned char*)handle->base + kShmemHeaderSize;
}

bool ShmemCreated(Shmem* handle) { return handle && handle->created; }

const char* ShmemName(Shmem* handle) { return handle ? handle->name : nullptr; }

// A named mapping lives while any handle to it is open, so its name cannot be
// given to another mapping while this handle lives: the name identifies it.
const char* ShmemIdentity(Shmem* handle) { return handle ? handle->mappingName : nullptr; }

void ShmemRelease(Shmem* handle)
{
  if (handle) Free(handle);
}

// A named mutex of the session, which the system hands on when its holder
// dies (abandoned). Its holder writes its stamp into a small named mapping
// beside it, so that a process that gave up waiting knows the holder again.
struct ShmemLock
{
  HANDLE mutex;
  HANDLE stampMapping;
};

namespace {

const DWORD kLockWaitMs = 2000;

struct Holder
{
  int64_t pid;
  uint64_t stamp;
};

// Holders that this process has waited for in vain, per lock: the next
// instances of this process go on at once while the same holder keeps it.
// Plain data: nothing here is torn down at exit.
struct GaveUp
{
  char lockName[MAX_PATH];
  Holder holder;
};
SRWLOCK gGaveUpLock = SRWLOCK_INIT;
GaveUp gGaveUp[8];
int gGaveUpCount;

// The stamp's mapping, made by whoever comes first; null when it cannot be had.
HANDLE OpenStamp(const char* lockName, Holder** view)
{
  char stampName[MAX_PATH + 8];
  std::snprintf(stampName, sizeof stampName, "%s.holder", lockName);
  HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Holder), stampName);
  *view = h ? (Holder*)MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Holder)) : nullptr;
  if (h && !*view)
  {
    CloseHandle(h);
    h = nullptr;
  }
  return h;
}

void CloseStamp(HANDLE h, Holder* view)
{
  if (view) UnmapViewOfFile(view);
  if (h) CloseHandle(h);
}

Holder ReadHolder(const char* lockName)
{
  Holder h = {0, 0}, *view = nullptr;
  HANDLE m = OpenStamp(lockName, &view);
  if (view) std::memcpy(&h, view, sizeof h);
  CloseStamp(m, view);
  return h;
}

bool GaveUpOn(const char* lockName, const Holder& h)
{
  AcquireSRWLockExclusive(&gGaveUpLock);
  bool found = false;
  for (int i = 0; i < gGaveUpCount && !found; ++i)
    found = std::strcmp(gGaveUp[i].lockName, lockName) == 0 && gGaveUp[i].holder.pid == h.pid && gGaveUp[i].holder.stamp == h.stamp;
  ReleaseSRWLockExclusive(&gGaveUpLock);
  return found;
}

void RememberGivingUp(const char* lockName, const Holder& h)
{
  AcquireSRWLockExclusive(&gGaveUpLock);
  int i = 0;
  while (i < gGaveUpCount && std::strcmp(gGaveUp[i].lockName, lockName) != 0) ++i;
  if (i == gGaveUpCount)
  {
    if (gGaveUpCount < (int)(sizeof gGaveUp / sizeof gGaveUp[0])) ++gGaveUpCount;
    else i = 0;  // the oldest lock's entry makes way
  }
  std::snprintf(gGaveUp[i].lockName, sizeof gGaveUp[i].lockName, "%s", lockName);
  gGaveUp[i].holder = h;
  ReleaseSRWLockExclusive(&gGaveUpLock);
}

ShmemLock* NoLock(const char* name, const char* reason)
{
  std::fprintf(stderr, "shmem lock(\"%s\") failed: %s; going on without it\n", name, reason);
  return nullptr;
}

}  // namespace

ShmemLock* ShmemLockName(const char* name)
{
  if (!name) return nullptr;
  char lockName[MAX_PATH], reason[128];
  std::snprintf(lockName, sizeof lockName, "Local\\%s.claims", name);
  HANDLE m = CreateMutexA(nullptr, FALSE, lockName);
  if (!m)
  {
    std::snprintf(reason, sizeof reason, "cannot make the mutex (error %lu)", (unsigned long)GetLastError());
    return NoLock(name, reason);
  }
  // An abandoned mutex (its holder died) is ours all the same. The wait is
  // the kernel's, bounded by time.
  DWORD r = WaitForSingleObject(m, 0);
  if (r == WAIT_TIMEOUT)
  {
    const Holder before = ReadHolder(lockName);
    if (GaveUpOn(lockName, before))
    {
      CloseHandle(m);
      std::snprintf(reason, sizeof reason, "still held by process %lld, which outlasted an earlier wait", (long long)before.pid);
      return NoLock(name, reason);
    }
    r = WaitForSingleObject(m, kLockWaitMs);
    if (r == WAIT_TIMEOUT)
    {
      const Holder h = ReadHolder(lockName);
      RememberGivingUp(lockName, h);
      CloseHandle(m);
      std::snprintf(reason, sizeof reason, "held by process %lld beyond the wait", (long long)h.pid);
      return NoLock(name, reason);
    }
  }
  if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED)
  {
    std::snprintf(reason, sizeof reason, "cannot wait for the mutex (error %lu)", (unsigned long)GetLastError());
    CloseHandle(m);
    return NoLock(name, reason);
  }
  ShmemLock* lock = (ShmemLock*)std::malloc(sizeof(ShmemLock));
  if (!lock)
  {
    ReleaseMutex(m);
    CloseHandle(m);
    return nullptr;
  }
  lock->mutex = m;
  Holder* view = nullptr;
  lock->stampMapping = OpenStamp(lockName, &view);
  if (view)
  {
    static volatile LONG counter;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    *view = {(int64_t)GetCurrentProcessId(), (uint64_t)now.QuadPart ^ ((uint64_t)InterlockedIncrement(&counter) << 48)};
    UnmapViewOfFile(view);
  }
  return lock;
}

void ShmemUnlockName(ShmemLock* lock)
{
  if (!lock) return;
  ReleaseMutex(lock->mutex);
  CloseHandle(lock->mutex);
  if (lock->stampMapping) CloseHandle(lock->stampMapping);
  std::free(lock);
}
