// The channel over POSIX shared memory: the object "/<name>", mode 0600.
#include "Shmem.h"
#include "ShmemHeader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

struct Shmem
{
  char* name;     // the caller's name, without "/"
  void* base;     // MAP_FAILED until mapped, null once unmapped
  int fd;         // -1 while none is open
  uint64_t dataSize;
  unsigned char created;
};

namespace {

// How long an opener waits for another process that is still setting up a
// channel it has just created (sizing it, writing its header).
const int kSetupWaitMs = 200;

char* ObjectName(const char* name)
{
  size_t n = std::strlen(name);
  char* s = (char*)std::malloc(n + 2);
  if (!s) return nullptr;
  s[0] = '/';
  std::memcpy(s + 1, name, n + 1);
  return s;
}

void Unlink(const char* name)
{
  char* obj = ObjectName(name);
  if (!obj) return;
  shm_unlink(obj);
  std::free(obj);
}

void SleepMs(int ms)
{
  struct timespec ts = {0, ms * 1000000L};
  nanosleep(&ts, nullptr);
}

off_t ObjectSize(int fd)
{
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_size : -1;
}

// Releases everything the record holds; the failure paths of ShmemOpen also
// unlink the name, so the next open starts a correct channel.
void Close(Shmem* s, bool unlink)
{
  if (!s) return;
  s->created = 0;
  if (s->base != MAP_FAILED && s->base)
    munmap(s->base, (size_t)(uint32_t)(s->dataSize + kShmemHeaderSize));
  s->base = nullptr;
  if (s->fd != -1)
  {
    close(s->fd);
    s->fd = -1;
    if (unlink) Unlink(s->name);
  }
  std::free(s->name);
  std::free(s);
}

// Refuses an existing object that is too short to map at full length: reads
// its header alone to tell which message applies.
void ReportShortObject(Shmem* s, off_t size)
{
  void* m = MAP_FAILED;
  if (size >= kShmemHeaderSize) m = mmap(nullptr, kShmemHeaderSize, PROT_READ, MAP_SHARED, s->fd, 0);
  shmem_header::Check(m != MAP_FAILED ? (const unsigned char*)m : nullptr, s->name, s->dataSize);
  if (m != MAP_FAILED) munmap(m, kShmemHeaderSize);
}

}  // namespace

Shmem* ShmemOpen(const char* name, uint64_t dataSize)
{
  if (!name) return nullptr;
  Shmem* s = (Shmem*)std::calloc(1, sizeof(Shmem));
  if (!s) return nullptr;
  s->name = (char*)std::malloc(std::strlen(name) + 1);
  char* obj = ObjectName(name);
  if (!s->name || !obj)
  {
    std::free(obj);
    std::free(s->name);
    std::free(s);
    return nullptr;
  }
  std::strcpy(s->name, name);
  s->dataSize = dataSize;
  s->fd = -1;
  s->base = MAP_FAILED;
  const size_t len = (size_t)(uint32_t)(dataSize + kShmemHeaderSize);

  // The exclusive create elects the one creator. An opener that finds the
  // name gone between the two calls tries to create it again.
  for (int attempt = 0; attempt < 4 && s->fd == -1; ++attempt)
  {
    s->created = 1;
    s->fd = shm_open(obj, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (s->fd != -1) break;
    s->created = 0;
    if (errno != EEXIST) break;
    s->fd = shm_open(obj, O_RDWR, 0600);
    if (s->fd == -1 && errno != ENOENT) break;
  }
  std::free(obj);
  if (s->fd == -1)
  {
    Close(s, false);
    return nullptr;
  }
  if (s->created)
  {
    if (ftruncate(s->fd, (off_t)len) != 0)
    {
      Close(s, true);
      return nullptr;
    }
  }
  else
  {
    // Its creator may not have sized it yet: give it a moment, and size it
    // ourselves only while it still has no size. A live object is never
    // resized, since shrinking it under another process's mapping kills
    // that process.
    off_t size = ObjectSize(s->fd);
    for (int waited = 0; size == 0 && waited < kSetupWaitMs; ++waited)
    {
      SleepMs(1);
      size = ObjectSize(s->fd);
    }
    if (size == 0 && ftruncate(s->fd, (off_t)len) == 0) size = (off_t)len;
    if (size < (off_t)len)
    {
      if (size >= 0) ReportShortObject(s, size);
      Close(s, true);
      return nullptr;
    }
  }

  s->base = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, s->fd, 0);
  if (s->base == MAP_FAILED || s->base == nullptr)
  {
    Close(s, true);
    return nullptr;
  }
  unsigned char* base = (unsigned char*)s->base;

  if (s->created)
  {
    shmem_header::Publish(base, dataSize);
    return s;
  }
  for (int waited = 0; !shmem_header::MagicWritten(base) && waited < kSetupWaitMs; ++waited) SleepMs(1);
  if (!shmem_header::Check(base, name, dataSize))
  {
    Close(s, true);
    return nullptr;
  }
  return s;
}

void* ShmemData(Shmem* handle)
{
  if (!handle || !handle->base || handle->base == MAP_FAILED) return nullptr;
  return (unsigned char*)handle->base + kShmemHeaderSize;
}

bool ShmemCreated(Shmem* handle) { return handle && handle->created; }

const char* ShmemName(Shmem* handle) { return handle ? handle->name : nullptr; }

void ShmemRelease(Shmem* handle) { Close(handle, false); }

// A lock file of this user in the temporary folder, held with flock, which
// the system releases when its holder dies.
struct ShmemLock
{
  int fd;
};

ShmemLock* ShmemLockName(const char* name)
{
  if (!name) return nullptr;
  const char* dir = std::getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  char path[1024];
  std::snprintf(path, sizeof path, "%s/%s.%u.lock", dir, name, (unsigned)getuid());
  int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_uid != getuid() || !S_ISREG(st.st_mode))
  {
    close(fd);  // not ours: go on unguarded rather than trust it
    return nullptr;
  }
  int waited = 0;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0)
  {
    if (errno != EWOULDBLOCK || waited >= 2000)
    {
      close(fd);
      return nullptr;
    }
    SleepMs(1);
    ++waited;
  }
  ShmemLock* lock = (ShmemLock*)std::malloc(sizeof(ShmemLock));
  if (!lock)
  {
    close(fd);
    return nullptr;
  }
  lock->fd = fd;
  return lock;
}

void ShmemUnlockName(ShmemLock* lock)
{
  if (!lock) return;
  close(lock->fd);  // closing the only descriptor drops the lock
  std::free(lock);
}
