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
};

namespace {

// How long an opener waits for a creator in another process that has made
// the mapping but not written its header yet.
const int kSetupWaitMs = 200;

void Free(Shmem* s)
{
  s->created = 0;
  if (s->base) UnmapViewOfFile(s->base);
  s->base = nullptr;
  if (s->mapping) CloseHandle(s->mapping);
  s->mapping = nullptr;
  std::free(s->name);
  std::free(s);
}

}  // namespace

Shmem* ShmemOpen(const char* name, uint64_t dataSize)
{
  if (!name) return nullptr;
  Shmem* s = (Shmem*)std::calloc(1, sizeof(Shmem));
  if (!s) return nullptr;
  const size_t n = std::strlen(name);
  s->name = (char*)std::malloc(n + 1);
  char* mappingName = (char*)std::malloc(n + 7);
  if (!s->name || !mappingName)
  {
    std::free(mappingName);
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
  std::free(mappingName);
  if (!s->mapping)
  {
    Free(s);
    return nullptr;
  }
  // A mapping shorter than len cannot be viewed at that length.
  s->base = MapViewOfFile(s->mapping, FILE_MAP_ALL_ACCESS, 0, 0, len);
  if (!s->base)
  {
    Free(s);
    return nullptr;
  }
  unsigned char* base = (unsigned char*)s->base;

  if (s->created)
  {
    shmem_header::Publish(base, dataSize);
    return s;
  }
  for (int waited = 0; !shmem_header::MagicWritten(base) && waited < kSetupWaitMs; ++waited) Sleep(1);
  if (!shmem_header::Check(base, name, dataSize))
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

void ShmemRelease(Shmem* handle)
{
  if (handle) Free(handle);
}

struct ShmemLock
{
  HANDLE mutex;
};

ShmemLock* ShmemLockName(const char* name)
{
  if (!name) return nullptr;
  char lockName[MAX_PATH];
  std::snprintf(lockName, sizeof lockName, "Local\\%s.claims", name);
  HANDLE m = CreateMutexA(nullptr, FALSE, lockName);
  if (!m) return nullptr;
  // An abandoned mutex (its holder died) is ours all the same.
  const DWORD r = WaitForSingleObject(m, 2000);
  if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED)
  {
    CloseHandle(m);
    return nullptr;
  }
  ShmemLock* lock = (ShmemLock*)std::malloc(sizeof(ShmemLock));
  if (!lock)
  {
    ReleaseMutex(m);
    CloseHandle(m);
    return nullptr;
  }
  lock->mutex = m;
  return lock;
}

void ShmemUnlockName(ShmemLock* lock)
{
  if (!lock) return;
  ReleaseMutex(lock->mutex);
  CloseHandle(lock->mutex);
  std::free(lock);
}
