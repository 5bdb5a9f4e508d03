// The channel over a named Win32 file mapping backed by the paging file:
// "Local\<name>", in the log-on session's namespace.
#include "Shmem.h"
#include "ShmemHeader.h"
#include "ShmemSeams.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

ShmemSeams gShmemSeams;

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

namespace {
ShmemLock* LockName(const char* name);
}  // namespace

Shmem* ShmemOpen(const char* name, uint64_t dataSize, void (*setUp)(void* data), ShmemLock** claimLock)
{
  if (claimLock) *claimLock = nullptr;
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

  // The open and the caller's claim run under the channel's lock.
  ShmemLock* lock = LockName(name);
  s->mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, mappingName);
  if (!s->mapping)
  {
    // The system elects the creator: a create that finds the mapping made
    // in the meantime by another process returns it and says so.
    s->created = 1;
    s->mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, len, mappingName);
    if (s->mapping && GetLastError() == ERROR_ALREADY_EXISTS) s->created = 0;
  }
  bool ok = s->mapping != nullptr;
  if (!ok) Report(s, "cannot create");
  // A mapping shorter than len cannot be viewed at that length.
  if (ok) s->base = MapViewOfFile(s->mapping, FILE_MAP_ALL_ACCESS, 0, 0, len);
  if (ok && !s->base)
  {
    Report(s, "cannot map");
    ok = false;
  }
  if (ok && s->created)
  {
    // Nobody sees the channel before its header: the creator sets it up first.
    if (setUp) setUp((unsigned char*)s->base + kShmemHeaderSize);
    shmem_header::Publish((unsigned char*)s->base, dataSize);
  }
  else if (ok)
    ok = shmem_header::Settle((unsigned char*)s->base, name, dataSize, NowMs, Pause,
                              gShmemSeams.setupWaitMs ? gShmemSeams.setupWaitMs : shmem_header::kSetupWaitMs);
  if (!ok)
  {
    Free(s);
    s = nullptr;
  }
  if (s && claimLock) *claimLock = lock;
  else ShmemUnlock(lock);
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

// The claim lock: a named mutex of the session, which the system hands on
// when its holder dies (abandoned). Its holder stamps its holding into a
// small named mapping beside it and wipes the stamp before it lets go, so a
// stamp names a holding that has not ended, unless its process has: a
// process that gave up waiting knows the holding again by the stamp and by
// the stamping process still running.
namespace {

struct Holder
{
  int64_t pid;
  uint64_t started;        // the process's creation time
  volatile LONG64 number;  // the holding's own number; 0: none
};

}  // namespace

struct ShmemLock
{
  HANDLE mutex;
  HANDLE stampMapping;
  Holder* stamp;
};

namespace {

const DWORD kLockWaitMs = 2000;

bool SameHolding(const Holder& a, const Holder& b) { return a.pid == b.pid && a.started == b.started && a.number == b.number; }

uint64_t ProcessStart(HANDLE process)
{
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return ((uint64_t)created.dwHighDateTime << 32) | created.dwLowDateTime;
}

// Whether the process that stamped h still runs (not another that took its
// id). A process this user may not query (another user's, an elevated one)
// is taken to run: the stamp still has to match it.
bool StillRunning(const Holder& h)
{
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)h.pid);
  if (!p) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(p, &code) && code == STILL_ACTIVE && ProcessStart(p) == h.started;
  CloseHandle(p);
  return running;
}

// Holdings that this process has waited for in vain, per lock: the next
// instances of this process go on at once while the same holding lasts.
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

// The stamp as it reads now; a stamp half written or half wiped reads with
// a number of 0 or one that belongs to no holding seen before.
Holder ReadHolder(const char* lockName)
{
  Holder h = {0, 0, 0}, *view = nullptr;
  HANDLE m = OpenStamp(lockName, &view);
  if (view)
  {
    h.number = InterlockedCompareExchange64(&view->number, 0, 0);
    h.pid = view->pid;
    h.started = view->started;
    if (InterlockedCompareExchange64(&view->number, 0, 0) != h.number) h.number = 0;
  }
  CloseStamp(m, view);
  return h;
}

void NoLock(const char* name, const char* reason)
{
  std::fprintf(stderr, "shmem lock(\"%s\") failed: %s; going on without it\n", name, reason);
}

// Whether this process gave up on exactly this holding: the caller then
// goes on without the lock and without a word, since the wait's line said
// so already.
bool GaveUpOn(const char* lockName, const Holder& h)
{
  AcquireSRWLockExclusive(&gGaveUpLock);
  GaveUp* g = nullptr;
  for (int i = 0; i < gGaveUpCount && !g; ++i)
    if (std::strcmp(gGaveUp[i].lockName, lockName) == 0) g = &gGaveUp[i];
  const bool same = g && h.number != 0 && SameHolding(g->holder, h);
  ReleaseSRWLockExclusive(&gGaveUpLock);
  return same && StillRunning(h);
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
  gGaveUp[i].holder.pid = h.pid;
  gGaveUp[i].holder.started = h.started;
  gGaveUp[i].holder.number = h.number;
  ReleaseSRWLockExclusive(&gGaveUpLock);
}

ShmemLock* LockName(const char* name)
{
  char lockName[MAX_PATH], reason[128];
  std::snprintf(lockName, sizeof lockName, "Local\\%s.claims", name);
  HANDLE m = CreateMutexA(nullptr, FALSE, lockName);
  if (!m)
  {
    std::snprintf(reason, sizeof reason, "cannot make the mutex (error %lu)", (unsigned long)GetLastError());
    NoLock(name, reason);
    return nullptr;
  }
  // An abandoned mutex (its holder died) is ours all the same. The wait is
  // the kernel's, bounded by time.
  DWORD r = WaitForSingleObject(m, 0);
  if (r == WAIT_TIMEOUT)
  {
    if (GaveUpOn(lockName, ReadHolder(lockName)))
    {
      CloseHandle(m);
      return nullptr;
    }
    if (gShmemSeams.lockWaiting) gShmemSeams.lockWaiting();
    r = WaitForSingleObject(m, gShmemSeams.lockWaitMs ? (DWORD)gShmemSeams.lockWaitMs : kLockWaitMs);
    if (r == WAIT_TIMEOUT)
    {
      const Holder h = ReadHolder(lockName);
      CloseHandle(m);
      if (h.number != 0 && StillRunning(h))
      {
        RememberGivingUp(lockName, h);
        std::snprintf(reason, sizeof reason, "held by process %lld beyond the wait", (long long)h.pid);
      }
      else
        std::snprintf(reason, sizeof reason, "held beyond the wait by a holder that cannot be told");
      NoLock(name, reason);
      return nullptr;
    }
  }
  if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED)
  {
    std::snprintf(reason, sizeof reason, "cannot wait for the mutex (error %lu)", (unsigned long)GetLastError());
    CloseHandle(m);
    NoLock(name, reason);
    return nullptr;
  }
  if (gShmemSeams.lockTaken) gShmemSeams.lockTaken();
  ShmemLock* lock = (ShmemLock*)std::malloc(sizeof(ShmemLock));
  if (!lock)
  {
    ReleaseMutex(m);
    CloseHandle(m);
    return nullptr;
  }
  lock->mutex = m;
  lock->stampMapping = OpenStamp(lockName, &lock->stamp);
  if (lock->stamp)
  {
    static volatile LONG64 counter;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // The number goes in last: until then the stamp names no holding.
    InterlockedExchange64(&lock->stamp->number, 0);
    lock->stamp->pid = (int64_t)GetCurrentProcessId();
    lock->stamp->started = ProcessStart(GetCurrentProcess());
    InterlockedExchange64(&lock->stamp->number, (LONG64)(((uint64_t)now.QuadPart << 16) ^ (uint64_t)InterlockedIncrement64(&counter)) | 1);
  }
  return lock;
}

}  // namespace

void ShmemUnlock(ShmemLock* lock)
{
  if (!lock) return;
  // The stamp is wiped before the mutex is let go, so it never names a
  // holding that has ended.
  if (lock->stamp) InterlockedExchange64(&lock->stamp->number, 0);
  CloseStamp(lock->stampMapping, lock->stamp);
  ReleaseMutex(lock->mutex);
  CloseHandle(lock->mutex);
  std::free(lock);
}
