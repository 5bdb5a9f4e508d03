// The channel over POSIX shared memory: the object "/<name>", mode 0600,
// used only while it is this user's own and private to this user.
#include "Shmem.h"
#include "ShmemHeader.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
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
  char identity[48];  // "<device>:<inode>" of the object
};

namespace {

// How long a user waits for the claim lock before going on without it.
const int kLockWaitMs = 2000;

// Milliseconds on the monotonic clock: waits are bounded by time, however
// long each try or pause takes.
uint64_t NowMs()
{
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
}

// A point on that clock some milliseconds from now.
struct Deadline
{
  uint64_t end;
  explicit Deadline(int ms) : end(NowMs() + (uint64_t)ms) {}
  bool Passed() const { return NowMs() >= end; }
};

void Pause()
{
  struct timespec ts = {0, 1000000L};
  nanosleep(&ts, nullptr);
}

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

off_t ObjectSize(int fd)
{
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_size : -1;
}

void Report(const Shmem* s, const char* what, int error)
{
  std::fprintf(stderr, "shmem(\"%s\", %d) failed: %s (%s)\n", s->name, (int)s->dataSize, what, std::strerror(error));
}

// Releases everything the record holds; the paths that refuse an object or
// fail on one they created also unlink the name, so the next open starts a
// correct channel.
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
  if (shmem_header::Check(m != MAP_FAILED ? (const unsigned char*)m : nullptr, s->name, s->dataSize))
    std::fprintf(stderr, "shmem(\"%s\", %d) failed: object too short (%d bytes)\n", s->name, (int)s->dataSize, (int)size);
  if (m != MAP_FAILED) munmap(m, kShmemHeaderSize);
}

enum class Outcome
{
  kOpened,
  kFailed,         // nothing to undo beyond the record
  kFailedRemove,   // the object is ours to remove, or the name must make way
  kRefusedRemove,  // refused an object of ours: removed, worth one more try
};

Outcome OpenOnce(Shmem* s, const char* obj)
{
  const size_t len = (size_t)(uint32_t)(s->dataSize + kShmemHeaderSize);

  // The exclusive create elects the one creator. An opener that finds the
  // name gone between the two calls tries to create it again.
  int error = 0;
  for (int attempt = 0; attempt < 4 && s->fd == -1; ++attempt)
  {
    s->created = 1;
    s->fd = shm_open(obj, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (s->fd != -1) break;
    s->created = 0;
    if (errno != EEXIST)
    {
      Report(s, "cannot create", errno);
      return Outcome::kFailed;
    }
    s->fd = shm_open(obj, O_RDWR, 0600);
    error = errno;
    if (s->fd == -1 && error != ENOENT) break;
  }
  if (s->fd == -1)
  {
    Report(s, "cannot open", error);
    return Outcome::kFailed;
  }
  struct stat st;
  if (fstat(s->fd, &st) != 0)
  {
    Report(s, "cannot examine", errno);
    return Outcome::kFailed;
  }
  std::snprintf(s->identity, sizeof s->identity, "%" PRIuMAX ":%" PRIuMAX, (uintmax_t)st.st_dev, (uintmax_t)st.st_ino);
  if (s->created)
  {
    if (ftruncate(s->fd, (off_t)len) != 0)
    {
      Report(s, "cannot size", errno);
      return Outcome::kFailedRemove;
    }
  }
  else
  {
    // Another user's object, or one that others may read or write, could
    // be read and changed behind this user's back: it is not used, and not
    // removed either, since it is not ours.
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    {
      std::fprintf(stderr, "shmem(\"%s\", %d) failed: not private to this user (owner %d, mode %04o)\n", s->name,
                   (int)s->dataSize, (int)st.st_uid, (unsigned)(st.st_mode & 07777));
      return Outcome::kFailed;
    }
    // Its creator may not have sized it yet: give it a moment, and size it
    // ourselves only while it still has no size. A live object is never
    // resized, since shrinking it under another process's mapping kills
    // that process.
    off_t size = st.st_size;
    for (Deadline d(shmem_header::kSetupWaitMs); size == 0 && !d.Passed();)
    {
      Pause();
      size = ObjectSize(s->fd);
    }
    if (size == 0 && ftruncate(s->fd, (off_t)len) == 0) size = (off_t)len;
    if (size < (off_t)len)
    {
      if (size < 0)
      {
        Report(s, "cannot examine", errno);
        return Outcome::kFailed;
      }
      ReportShortObject(s, size);
      return Outcome::kRefusedRemove;
    }
  }

  s->base = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, s->fd, 0);
  if (s->base == MAP_FAILED || s->base == nullptr)
  {
    Report(s, "cannot map", s->base ? errno : EFAULT);
    return Outcome::kFailedRemove;
  }
  return shmem_header::Settle((unsigned char*)s->base, s->created, s->name, s->dataSize, NowMs, Pause) ? Outcome::kOpened
                                                                                                    : Outcome::kRefusedRemove;
}

Shmem* NewRecord(const char* name, uint64_t dataSize)
{
  Shmem* s = (Shmem*)std::calloc(1, sizeof(Shmem));
  if (!s) return nullptr;
  s->name = (char*)std::malloc(std::strlen(name) + 1);
  if (!s->name)
  {
    std::free(s);
    return nullptr;
  }
  std::strcpy(s->name, name);
  s->dataSize = dataSize;
  s->fd = -1;
  s->base = MAP_FAILED;
  return s;
}

}  // namespace

Shmem* ShmemOpen(const char* name, uint64_t dataSize)
{
  if (!name) return nullptr;
  char* obj = ObjectName(name);
  if (!obj) return nullptr;
  // An object refused and removed here (a creator that died while setting
  // it up, or a stale one of another layout) gives way to a new one: one
  // more try, and only a second refusal leaves the caller without a channel.
  Shmem* result = nullptr;
  for (int attempt = 0; attempt < 2; ++attempt)
  {
    Shmem* s = NewRecord(name, dataSize);
    if (!s) break;
    const Outcome o = OpenOnce(s, obj);
    if (o == Outcome::kOpened)
    {
      result = s;
      break;
    }
    Close(s, o != Outcome::kFailed);
    if (o != Outcome::kRefusedRemove) break;
  }
  std::free(obj);
  return result;
}

void* ShmemData(Shmem* handle)
{
  if (!handle || !handle->base || handle->base == MAP_FAILED) return nullptr;
  return (unsigned char*)handle->base + kShmemHeaderSize;
}

bool ShmemCreated(Shmem* handle) { return handle && handle->created; }

const char* ShmemName(Shmem* handle) { return handle ? handle->name : nullptr; }

const char* ShmemIdentity(Shmem* handle) { return handle ? handle->identity : nullptr; }

void ShmemRelease(Shmem* handle) { Close(handle, false); }

// A lock file of this user in the temporary folder, held with flock, which
// the system releases when its holder dies. Its holder writes its stamp
// into it, so that a process that gave up waiting knows the holder again.
struct ShmemLock
{
  int fd;
};

namespace {

// Who holds a lock: the process, and a stamp that tells its holdings apart.
struct Holder
{
  int64_t pid;
  uint64_t stamp;
};

// Holders that this process has waited for in vain, per lock file: the next
// instances of this process go on at once while the same holder keeps it.
// Plain data with a static initialiser: nothing here is torn down at exit.
struct GaveUp
{
  dev_t device;
  ino_t inode;
  Holder holder;
};
pthread_mutex_t gGaveUpLock = PTHREAD_MUTEX_INITIALIZER;
GaveUp gGaveUp[8];
int gGaveUpCount;

Holder ReadHolder(int fd)
{
  Holder h = {0, 0};
  if (pread(fd, &h, sizeof h, 0) != (ssize_t)sizeof h) h = {0, 0};
  return h;
}

void WriteHolder(int fd)
{
  static uint64_t counter;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  Holder h = {(int64_t)getpid(), ((uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec) ^ (__atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED) << 48)};
  if (pwrite(fd, &h, sizeof h, 0) != (ssize_t)sizeof h) {}  // without a stamp a holder is only harder to tell apart
}

bool GaveUpOn(const struct stat& st, const Holder& h)
{
  pthread_mutex_lock(&gGaveUpLock);
  bool found = false;
  for (int i = 0; i < gGaveUpCount && !found; ++i)
    found = gGaveUp[i].device == st.st_dev && gGaveUp[i].inode == st.st_ino && gGaveUp[i].holder.pid == h.pid &&
            gGaveUp[i].holder.stamp == h.stamp;
  pthread_mutex_unlock(&gGaveUpLock);
  return found;
}

void RememberGivingUp(const struct stat& st, const Holder& h)
{
  pthread_mutex_lock(&gGaveUpLock);
  int i = 0;
  while (i < gGaveUpCount && !(gGaveUp[i].device == st.st_dev && gGaveUp[i].inode == st.st_ino)) ++i;
  if (i == gGaveUpCount)
  {
    if (gGaveUpCount < (int)(sizeof gGaveUp / sizeof gGaveUp[0])) ++gGaveUpCount;
    else i = 0;  // the oldest file's entry makes way
  }
  gGaveUp[i] = {st.st_dev, st.st_ino, h};
  pthread_mutex_unlock(&gGaveUpLock);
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
  const char* dir = std::getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  char path[1024], reason[1200];
  std::snprintf(path, sizeof path, "%s/%s.%u.lock", dir, name, (unsigned)getuid());
  int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
  {
    std::snprintf(reason, sizeof reason, "cannot open %s (%s)", path, std::strerror(errno));
    return NoLock(name, reason);
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_uid != getuid() || !S_ISREG(st.st_mode))
  {
    close(fd);  // not ours: go on unguarded rather than trust it
    std::snprintf(reason, sizeof reason, "%s is not this user's own file", path);
    return NoLock(name, reason);
  }
  int error = flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
  if (error == EWOULDBLOCK)
  {
    const Holder before = ReadHolder(fd);
    if (GaveUpOn(st, before))
    {
      close(fd);
      std::snprintf(reason, sizeof reason, "still held by process %" PRId64 ", which outlasted an earlier wait", before.pid);
      return NoLock(name, reason);
    }
    for (Deadline d(kLockWaitMs); error == EWOULDBLOCK && !d.Passed();)
    {
      Pause();
      error = flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    }
    if (error == EWOULDBLOCK)
    {
      const Holder h = ReadHolder(fd);
      RememberGivingUp(st, h);
      close(fd);
      std::snprintf(reason, sizeof reason, "held by process %" PRId64 " beyond the wait", h.pid);
      return NoLock(name, reason);
    }
  }
  if (error != 0)
  {
    std::snprintf(reason, sizeof reason, "cannot lock %s (%s)", path, std::strerror(error));
    close(fd);
    return NoLock(name, reason);
  }
  ShmemLock* lock = (ShmemLock*)std::malloc(sizeof(ShmemLock));
  if (!lock)
  {
    close(fd);
    return nullptr;
  }
  WriteHolder(fd);
  lock->fd = fd;
  return lock;
}

void ShmemUnlockName(ShmemLock* lock)
{
  if (!lock) return;
  close(lock->fd);  // closing the only descriptor drops the lock
  std::free(lock);
}
