// The channel over POSIX shared memory: the object "/<name>", mode 0600,
// used only while it is this user's own and private to this user.
#include "Shmem.h"
#include "ShmemHeader.h"
#include "ShmemSeams.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

ShmemSeams gShmemSeams;

// What the two POSIX systems do differently, in one place.
namespace {

#ifdef F_OFD_SETLK
// Linux: an object's descriptor takes a lock of its open file description,
// which no other descriptor of the process drops.
const int kObjectSetLk = F_OFD_SETLK, kObjectGetLk = F_OFD_GETLK;
#else
// macOS: an object's descriptor takes no lock at all.
const int kObjectSetLk = -1, kObjectGetLk = -1;
#endif

#ifdef O_PATH
// Linux: whatever is at a name (a socket too) opens for fstat alone.
const int kExamineOnly = O_PATH;
#else
// macOS: its names hold shared-memory objects alone.
const int kExamineOnly = O_RDONLY | O_NONBLOCK;
#endif

#ifdef __APPLE__
}  // namespace
#include <mach/mach.h>
#include <mach/mach_vm.h>
namespace {

// The virtual-memory object behind the mapping at addr, the same for every
// mapping of one object in this process.
bool MappingObject(const void* addr, char* out, size_t size)
{
  mach_vm_address_t a = (mach_vm_address_t)addr;
  mach_vm_size_t length = 0;
  natural_t depth = 0;
  vm_region_submap_info_data_64_t info;
  mach_msg_type_number_t count = VM_REGION_SUBMAP_INFO_COUNT_64;
  if (mach_vm_region_recurse(mach_task_self(), &a, &length, &depth, (vm_region_recurse_info_t)&info, &count) !=
          KERN_SUCCESS ||
      a > (mach_vm_address_t)addr)
    return false;
  std::snprintf(out, size, "vm:%" PRIu32, (uint32_t)info.object_id);
  return true;
}

// The user's private temporary folder, whatever TMPDIR says.
bool SystemUserTempDir(char* out, size_t size)
{
  const size_t n = confstr(_CS_DARWIN_USER_TEMP_DIR, out, size);
  return n > 0 && n <= size;
}
#else
// The file behind the mapping at addr, as the system lists this process's
// mappings.
bool MappingObject(const void* addr, char* out, size_t size)
{
  FILE* f = std::fopen("/proc/self/maps", "r");
  if (!f) return false;
  char line[1024];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f))
  {
    uintptr_t from, to;
    unsigned major, minor;
    unsigned long long inode;
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %*s %x:%x %llu", &from, &to, &major, &minor, &inode) == 5 &&
        (uintptr_t)addr >= from && (uintptr_t)addr < to)
    {
      std::snprintf(out, size, "vm:%x:%x:%llu", major, minor, inode);
      found = true;
    }
  }
  std::fclose(f);
  return found;
}

// No private temporary folder of the user's that the system names.
bool SystemUserTempDir(char*, size_t) { return false; }
#endif

// fstat of an object; under the macOS seam, what macOS fills in for one:
// mode bits, owner and size, with no device, inode or file type.
int ObjectStat(int fd, struct stat* st)
{
  const int r = fstat(fd, st);
  if (r == 0 && gShmemSeams.macOS && S_ISREG(st->st_mode))
  {
    st->st_dev = 0;
    st->st_ino = 0;
    st->st_mode &= (mode_t)~S_IFMT;
  }
  return r;
}

// ftruncate of an object; macOS sizes an object once, to whole pages, and
// refuses a second sizing with EINVAL.
int SizeObject(int fd, off_t length)
{
  if (!gShmemSeams.macOS) return ftruncate(fd, length);
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size != 0)
  {
    errno = EINVAL;
    return -1;
  }
  const off_t page = (off_t)sysconf(_SC_PAGESIZE);
  return ftruncate(fd, (length + page - 1) / page * page);
}

void* MapObject(size_t length, int prot, int fd)
{
  if (gShmemSeams.mapError)
  {
    errno = gShmemSeams.mapError;
    return MAP_FAILED;
  }
  return mmap(nullptr, length, prot, MAP_SHARED, fd, 0);
}

bool ObjectsTakeLocks() { return kObjectSetLk != -1 && !gShmemSeams.macOS; }

bool UserTempDir(char* out, size_t size)
{
  if (gShmemSeams.userTempDir)
  {
    std::snprintf(out, size, "%s", gShmemSeams.userTempDir);
    return true;
  }
  return SystemUserTempDir(out, size);
}

void Hook(void (*hook)())
{
  if (hook) hook();
}

}  // namespace

struct Shmem
{
  char* name;     // the caller's name, without "/"
  void* base;     // MAP_FAILED until mapped, null once unmapped
  int fd;         // -1 while none is open
  uint64_t dataSize;
  unsigned char created;
  char identity[48];  // "<device>:<inode>", or "vm:..." where the system gives no inode, or
                      // "name:<name>" where it gives nothing
};

// The claim lock: a lock on byte 0 of the object itself (Linux), or of a
// file of the channel's name in the user's private temporary folder (macOS).
// Its holder also locks one byte far beyond, at an offset that encodes its
// process id and a number of its own: the system keeps that mark exactly as
// long as the holding lasts, so a claimer that reads it knows the holding
// again, and a holder that has just taken byte 0 has no mark yet.
struct ShmemLock
{
  int fd;
  int setLk;
  off_t mark;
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

// How long an opener gives a creator in another process to size the object
// and to write its header.
int SetupWaitMs() { return gShmemSeams.setupWaitMs ? gShmemSeams.setupWaitMs : shmem_header::kSetupWaitMs; }

void Pause()
{
  struct timespec ts = {0, 1000000L};
  nanosleep(&ts, nullptr);
}

// A holding of the claim lock: its holder's process and its own number
// (0, 0: none can be told).
struct Holding
{
  int64_t pid;
  uint32_t number;
};

const int kMarkShift = 31;

off_t MarkOf(const Holding& h) { return (off_t)1 + (off_t)(((uint64_t)h.pid << kMarkShift) | h.number); }

Holding HoldingAt(off_t mark)
{
  const uint64_t v = (uint64_t)(mark - 1);
  return {(int64_t)(v >> kMarkShift), (uint32_t)(v & ((1u << kMarkShift) - 1))};
}

// Byte `at` taken (true), already held by another (false, errno EAGAIN or
// EACCES), or refused.
bool TryLockByte(int fd, int setLk, off_t at, short type)
{
  if (gShmemSeams.lockError && type != F_UNLCK)
  {
    errno = gShmemSeams.lockError;
    return false;
  }
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  int r;
  while ((r = fcntl(fd, setLk, &fl)) != 0 && errno == EINTR) {}
  return r == 0;
}

// The holding that marks the lock now.
Holding CurrentHolding(int fd, int getLk)
{
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 1;
  fl.l_len = 0;  // to the end of any file
  if (fcntl(fd, getLk, &fl) != 0 || fl.l_type == F_UNLCK || fl.l_start < 1) return {0, 0};
  return HoldingAt(fl.l_start);
}

// One claim at a time in this process: the file's locks are the process's,
// and every holding of the process has a mark of its own.
pthread_mutex_t gClaimMutex = PTHREAD_MUTEX_INITIALIZER;

// Holdings that this process has waited for in vain, per lock: the next
// instances of this process go on at once, and without a word (the wait's
// line said it goes on without the lock), while the same holding lasts.
// Plain data with a static initialiser: nothing here is torn down at exit.
struct GaveUp
{
  dev_t device;
  ino_t inode;
  Holding holding;
};
GaveUp gGaveUp[8];
int gGaveUpCount;

GaveUp* FindGaveUp(const struct stat& st)
{
  for (int i = 0; i < gGaveUpCount; ++i)
    if (gGaveUp[i].device == st.st_dev && gGaveUp[i].inode == st.st_ino) return &gGaveUp[i];
  return nullptr;
}

void RememberGivingUp(const struct stat& st, const Holding& h)
{
  GaveUp* g = FindGaveUp(st);
  if (!g) g = &gGaveUp[gGaveUpCount < 8 ? gGaveUpCount++ : 0];  // the oldest lock's entry makes way
  *g = {st.st_dev, st.st_ino, h};
}

void NoLock(const char* name, const char* reason)
{
  std::fprintf(stderr, "shmem lock(\"%s\") failed: %s; going on without it\n", name, reason);
}

// How a caller asks for the claim lock: waiting for a holder (and saying
// why when the lock is not had), or one try, which says nothing when the
// lock is held and with kTryQuietly nothing at all.
enum class LockMode
{
  kWait,
  kTry,
  kTryQuietly,
};

void NoLock(const char* name, const char* reason, LockMode mode)
{
  if (mode != LockMode::kTryQuietly) NoLock(name, reason);
}

// Takes the claim lock on fd, whose file is st and path its name in lines.
// Takes over fd either way. Called with gClaimMutex held; null when the
// lock is not had, and then *held tells whether another holds it.
ShmemLock* TakeLock(const char* name, const char* path, int fd, const struct stat& st, int setLk, int getLk,
                    LockMode mode, bool* held)
{
  const bool wait = mode == LockMode::kWait;
  char reason[2400];
  bool had = TryLockByte(fd, setLk, 0, F_WRLCK);
  int error = had ? 0 : errno;
  if (!had && (error == EAGAIN || error == EACCES) && wait)
  {
    const Holding before = CurrentHolding(fd, getLk);
    GaveUp* g = FindGaveUp(st);
    if (g && before.pid != 0 && g->holding.pid == before.pid && g->holding.number == before.number)
    {
      close(fd);
      return nullptr;
    }
    Hook(gShmemSeams.lockWaiting);
    for (Deadline d(gShmemSeams.lockWaitMs ? gShmemSeams.lockWaitMs : kLockWaitMs);
         !had && (error == EAGAIN || error == EACCES) && !d.Passed();)
    {
      Pause();
      had = TryLockByte(fd, setLk, 0, F_WRLCK);
      error = had ? 0 : errno;
    }
    if (!had && (error == EAGAIN || error == EACCES))
    {
      const Holding h = CurrentHolding(fd, getLk);
      close(fd);
      if (h.pid != 0)
      {
        RememberGivingUp(st, h);
        std::snprintf(reason, sizeof reason, "held by process %" PRId64 " beyond the wait", h.pid);
      }
      else
        std::snprintf(reason, sizeof reason, "held beyond the wait by a holder that cannot be told");
      NoLock(name, reason);
      return nullptr;
    }
  }
  if (!had)
  {
    close(fd);
    *held = !wait && (error == EAGAIN || error == EACCES);
    if (!*held)
    {
      std::snprintf(reason, sizeof reason, "cannot lock %s (%s)", path, std::strerror(error));
      NoLock(name, reason, mode);
    }
    return nullptr;
  }
  Hook(gShmemSeams.lockTaken);
  static uint32_t counter;
  if (counter == 0)
  {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    counter = (uint32_t)now.tv_nsec;  // a new process with a reused id starts elsewhere
  }
  const Holding mine = {(int64_t)getpid(), ++counter & ((1u << kMarkShift) - 1)};
  ShmemLock* lock = (ShmemLock*)std::malloc(sizeof(ShmemLock));
  if (!lock)
  {
    close(fd);  // drops the lock
    return nullptr;
  }
  *lock = {fd, setLk, MarkOf(mine)};
  // Without its mark the holding is only harder to tell apart: claimers
  // then wait for it in full.
  if (!TryLockByte(fd, setLk, lock->mark, F_WRLCK)) lock->mark = 0;
  return lock;
}

// The claim lock of the channel whose object, obj, is open at objectFd;
// *held (when not null) tells whether a try found it held.
ShmemLock* LockChannel(const char* name, const char* obj, int objectFd, LockMode mode, bool* heldOut = nullptr)
{
  bool unused, &held = heldOut ? *heldOut : unused;
  held = false;
  pthread_mutex_lock(&gClaimMutex);
  ShmemLock* lock = nullptr;
  char reason[2400];
  if (ObjectsTakeLocks())
  {
    // The object's own descriptor of the lock, so that closing the
    // handle's leaves the lock as it is.
    const int fd = fcntl(objectFd, F_DUPFD_CLOEXEC, 0);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
    {
      std::snprintf(reason, sizeof reason, "cannot lock %s (%s)", obj, std::strerror(errno));
      if (fd >= 0) close(fd);
      NoLock(name, reason, mode);
    }
    else
      lock = TakeLock(name, obj, fd, st, kObjectSetLk, kObjectGetLk, mode, &held);
  }
  else
  {
    char dir[1024], path[1200];
    if (!UserTempDir(dir, sizeof dir))
      NoLock(name, "the system names no private folder of this user for it", mode);
    else
    {
      std::snprintf(path, sizeof path, "%s/%s.claims", dir, name);
      const int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      struct stat st;
      if (fd < 0)
      {
        std::snprintf(reason, sizeof reason, "cannot open %s (%s)", path, std::strerror(errno));
        NoLock(name, reason, mode);
      }
      else if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || !S_ISREG(st.st_mode))
      {
        close(fd);  // not ours: go on unguarded rather than trust it
        std::snprintf(reason, sizeof reason, "%s is not this user's own file", path);
        NoLock(name, reason, mode);
      }
      else
        lock = TakeLock(name, path, fd, st, F_SETLK, F_GETLK, mode, &held);
    }
  }
  if (!lock) pthread_mutex_unlock(&gClaimMutex);
  return lock;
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

off_t ObjectSize(int fd)
{
  struct stat st;
  return ObjectStat(fd, &st) == 0 ? st.st_size : -1;
}

void Report(const Shmem* s, const char* what, int error)
{
  std::fprintf(stderr, "shmem(\"%s\", %d) failed: %s (%s)\n", s->name, (int)s->dataSize, what, std::strerror(error));
}

const char* KindOf(mode_t mode)
{
  switch (mode & S_IFMT)
  {
    case S_IFIFO: return "a FIFO";
    case S_IFDIR: return "a directory";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    case S_IFLNK: return "a symbolic link";
    default: return "an object of unknown kind";
  }
}

// A shared-memory object is a regular file where the system says what it is
// (Linux), and of no file type where it does not (macOS).
bool IsSharedMemory(mode_t mode) { return (mode & S_IFMT) == S_IFREG || (mode & S_IFMT) == 0; }

// The identity of the object open at fd and mapped at base (when not null):
// its device and inode, or where the system gives none, the mapping's.
bool IdentityOf(int fd, const void* base, char* out, size_t size)
{
  struct stat st;
  if (ObjectStat(fd, &st) != 0) return false;
  if (st.st_dev != 0 || st.st_ino != 0)
  {
    std::snprintf(out, size, "%" PRIuMAX ":%" PRIuMAX, (uintmax_t)st.st_dev, (uintmax_t)st.st_ino);
    return true;
  }
  if (gShmemSeams.noMappingIdentity) return false;
  if (base) return MappingObject(base, out, size);
  void* m = MapObject(kShmemHeaderSize, PROT_READ, fd);
  if (m == MAP_FAILED) return false;
  const bool known = MappingObject(m, out, size);
  munmap(m, kShmemHeaderSize);
  return known;
}

enum class Same
{
  kYes,
  kNo,
  kUnknown,
};

// Whether the name still names the object of the record. Whatever else is
// at the name now is not it: a FIFO put there opens without waiting for a
// writer, and is never mapped.
Same NameStillNames(const Shmem* s, const char* obj)
{
  const int fd = shm_open(obj, O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return errno == ENOENT ? Same::kNo : Same::kUnknown;
  struct stat st;
  if (ObjectStat(fd, &st) == 0 && !IsSharedMemory(st.st_mode))
  {
    close(fd);
    return Same::kNo;
  }
  char mine[48], named[48];
  const void* base = s->base != MAP_FAILED ? s->base : nullptr;
  Same same = Same::kUnknown;
  if (IdentityOf(s->fd, base, mine, sizeof mine) && IdentityOf(fd, nullptr, named, sizeof named))
    same = std::strcmp(mine, named) == 0 ? Same::kYes : Same::kNo;
  close(fd);
  return same;
}

// Releases everything the record holds.
void Close(Shmem* s)
{
  if (!s) return;
  s->created = 0;
  if (s->base != MAP_FAILED && s->base) munmap(s->base, (size_t)(uint32_t)(s->dataSize + kShmemHeaderSize));
  s->base = nullptr;
  if (s->fd != -1) close(s->fd);
  s->fd = -1;
  std::free(s->name);
  std::free(s);
}

// Removes the record's object when the name still names it. With
// evenUnknown, also when its identity cannot be had: only for an opener that
// refused it under the claim lock, since every other remover of content
// waits for that lock. A creator's own failure never removes what it cannot
// tell is its own.
bool RemoveIfStillNamed(const Shmem* s, const char* obj, bool evenUnknown)
{
  const Same same = NameStillNames(s, obj);
  if (same == Same::kNo || (same == Same::kUnknown && !evenUnknown)) return false;
  shm_unlink(obj);
  return true;
}

// Refuses an existing object that is too short to map at full length: reads
// its header alone to tell which message applies. False when that header
// cannot be mapped: a failure of ours, said as such, which refuses nothing.
bool ReportShortObject(Shmem* s, off_t size)
{
  void* m = MAP_FAILED;
  if (size >= kShmemHeaderSize)
  {
    m = MapObject(kShmemHeaderSize, PROT_READ, s->fd);
    if (m == MAP_FAILED)
    {
      Report(s, "cannot map", errno);
      return false;
    }
  }
  if (shmem_header::Check(m != MAP_FAILED ? (const unsigned char*)m : nullptr, s->name, s->dataSize))
    std::fprintf(stderr, "shmem(\"%s\", %d) failed: object too short (%d bytes)\n", s->name, (int)s->dataSize, (int)size);
  if (m != MAP_FAILED) munmap(m, kShmemHeaderSize);
  return true;
}

enum class Outcome
{
  kOpened,
  kFailed,   // said why; the object stays
  kAgain,    // the name names another object by now, or its refused object was removed: worth one more try
};

// Whether the header mapped at base names this channel now.
bool HeaderNames(const unsigned char* base, uint64_t dataSize)
{
  uint64_t found;
  std::memcpy(&found, base + 8, 8);
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(base), __ATOMIC_ACQUIRE) == shmem_header::MagicWord() &&
         found == dataSize;
}

// An opener whose object's content was refused removes it, but only under
// the claim lock: a creator that stalled takes the lock before it looks
// whether its object is still named, so it either finds it removed and says
// so, or the header it has written by then is seen here and the object
// stays. Without the lock a stalled creator cannot be told from a dead one,
// and the object is left as it is.
Outcome RemoveRefused(Shmem* s, const char* obj, bool locked)
{
  if (!locked) return Outcome::kFailed;
  Hook(gShmemSeams.openerRefused);
  if (s->base != MAP_FAILED && s->base && HeaderNames((const unsigned char*)s->base, s->dataSize))
    return Outcome::kAgain;  // its creator was only late
  Hook(gShmemSeams.openerRemoving);
  return RemoveIfStillNamed(s, obj, true) ? Outcome::kAgain : Outcome::kFailed;
}

// Says once why an existing name cannot be opened; names what is there
// when it is not a shared-memory object.
void ReportCannotOpen(Shmem* s, const char* obj, int error)
{
  // The C library answers a directory with "invalid argument" and a socket
  // with "no such device or address"; opened to be examined alone, either
  // tells what it is.
  if (error == EINVAL || error == EISDIR || error == ENXIO)
  {
    const int fd = shm_open(obj, kExamineOnly, 0);
    struct stat st;
    const bool other = fd >= 0 && ObjectStat(fd, &st) == 0 && !IsSharedMemory(st.st_mode);
    if (fd >= 0) close(fd);
    if (other)
    {
      std::fprintf(stderr, "shmem(\"%s\", %d) failed: not a shared-memory object (%s)\n", s->name, (int)s->dataSize,
                   KindOf(st.st_mode));
      return;
    }
  }
  Report(s, "cannot open", error);
}

Outcome OpenOnce(Shmem* s, const char* obj, void (*setUp)(void*), ShmemLock** lockOut)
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
    ReportCannotOpen(s, obj, error);
    return Outcome::kFailed;
  }
  struct stat st;
  if (ObjectStat(s->fd, &st) != 0)
  {
    Report(s, "cannot examine", errno);
    return Outcome::kFailed;
  }
  if (!IsSharedMemory(st.st_mode))
  {
    std::fprintf(stderr, "shmem(\"%s\", %d) failed: not a shared-memory object (%s)\n", s->name, (int)s->dataSize,
                 KindOf(st.st_mode));
    return Outcome::kFailed;
  }
  if (!s->created && (st.st_uid != geteuid() || (st.st_mode & 077) != 0))
  {
    // Another user's object, or one that others may read or write, could
    // be read and changed behind this user's back: it is not used, and not
    // removed either, since it is not ours.
    std::fprintf(stderr, "shmem(\"%s\", %d) failed: not private to this user (owner %d, mode %04o)\n", s->name,
                 (int)s->dataSize, (int)st.st_uid, (unsigned)(st.st_mode & 07777));
    return Outcome::kFailed;
  }

  // An opener checks the object under the claim lock, so that no two remove
  // one object or claim beside each other. A creator only tries it here:
  // nobody sees its object before the header, and an opener that took the
  // lock first is waiting for that header.
  if (s->created) Hook(gShmemSeams.creatorSettingUp);
  bool held = false;
  ShmemLock* lock = LockChannel(s->name, obj, s->fd,
                                !s->created ? LockMode::kWait : lockOut ? LockMode::kTry : LockMode::kTryQuietly, &held);
  struct Unlocker
  {
    ShmemLock*& lock;
    ShmemLock** out;
    ~Unlocker()
    {
      if (out) *out = lock;
      else ShmemUnlock(lock);
    }
  } unlocker{lock, nullptr};
  const bool locked = lock != nullptr;
  // The object may have been removed while this opener waited for its lock.
  if (!s->created && locked && NameStillNames(s, obj) == Same::kNo)
  {
    ShmemUnlock(lock);
    lock = nullptr;
    return Outcome::kAgain;
  }

  if (s->created)
  {
    // An opener may have sized it already, and macOS sizes an object once
    // and to whole pages: any size that holds the channel will do.
    if (SizeObject(s->fd, (off_t)len) != 0 && ObjectSize(s->fd) < (off_t)len)
    {
      Report(s, "cannot size", errno);
      RemoveIfStillNamed(s, obj, false);  // ours and never published
      return Outcome::kFailed;
    }
  }
  else
  {
    // Its creator may not have sized it yet: give it a moment, and size it
    // ourselves only while it still has no size. A live object is never
    // resized, since shrinking it under another process's mapping kills
    // that process.
    off_t size = st.st_size;
    for (Deadline d(SetupWaitMs()); size == 0 && !d.Passed();)
    {
      Pause();
      size = ObjectSize(s->fd);
    }
    if (size == 0)
    {
      Hook(gShmemSeams.openerSizing);
      // A creator that sized it in between wins (macOS refuses a second
      // sizing): the size is read again either way.
      if (SizeObject(s->fd, (off_t)len) == 0) size = (off_t)len;
      else size = ObjectSize(s->fd);
    }
    if (size < (off_t)len)
    {
      if (size < 0)
      {
        Report(s, "cannot examine", errno);
        return Outcome::kFailed;
      }
      if (!ReportShortObject(s, size)) return Outcome::kFailed;
      return RemoveRefused(s, obj, locked);
    }
  }

  s->base = MapObject(len, PROT_READ | PROT_WRITE, s->fd);
  if (s->base == MAP_FAILED || s->base == nullptr)
  {
    Report(s, "cannot map", s->base ? errno : EFAULT);
    if (s->base == nullptr) s->base = MAP_FAILED;
    // A failure of our own says nothing about an object someone else made.
    if (s->created) RemoveIfStillNamed(s, obj, false);
    return Outcome::kFailed;
  }
  if (!IdentityOf(s->fd, s->base, s->identity, sizeof s->identity))
  {
    // Without one, the channel is known by its name: objects made anew
    // under it are taken for one, as before the system could tell them.
    std::snprintf(s->identity, sizeof s->identity, "name:%.40s", s->name);
    std::fprintf(stderr,
                 "shmem(\"%s\", %d): the system tells nothing that identifies the object; one made anew under this "
                 "name is taken for the same\n",
                 s->name, (int)s->dataSize);
  }

  if (s->created)
  {
    if (setUp) setUp((unsigned char*)s->base + kShmemHeaderSize);
    shmem_header::Publish((unsigned char*)s->base, s->dataSize);
    Hook(gShmemSeams.creatorPublished);
    // An opener that took the lock first may have given up on the header
    // and be about to remove the object: it does so only under the lock, so
    // once the lock is had here, that removal is done or will not happen.
    if (held) lock = LockChannel(s->name, obj, s->fd, LockMode::kWait);
    // Another process may have taken a creator that stalled for dead, and
    // removed its object: then this one is nobody's channel.
    if (NameStillNames(s, obj) == Same::kNo)
    {
      std::fprintf(stderr, "shmem(\"%s\", %d) failed: removed by another process while being set up; opening again\n",
                   s->name, (int)s->dataSize);
      return Outcome::kAgain;
    }
    unlocker.out = lockOut;
    return Outcome::kOpened;
  }
  if (!shmem_header::Settle((unsigned char*)s->base, s->name, s->dataSize, NowMs, Pause, SetupWaitMs()))
    return RemoveRefused(s, obj, locked);
  unlocker.out = lockOut;
  return Outcome::kOpened;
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

Shmem* ShmemOpen(const char* name, uint64_t dataSize, void (*setUp)(void* data), ShmemLock** claimLock)
{
  if (claimLock) *claimLock = nullptr;
  if (!name) return nullptr;
  char* obj = ObjectName(name);
  if (!obj) return nullptr;
  // An object refused and removed here (a creator that died while setting
  // it up, or a stale one of another layout), or one removed under this
  // open, gives way to the one the name names next: a few more tries, and
  // only a refusal on the last leaves the caller without a channel.
  Shmem* result = nullptr;
  Outcome o = Outcome::kFailed;
  for (int attempt = 0; attempt < 3; ++attempt)
  {
    Shmem* s = NewRecord(name, dataSize);
    if (!s) break;
    o = OpenOnce(s, obj, setUp, claimLock);
    if (o == Outcome::kOpened)
    {
      result = s;
      break;
    }
    Close(s);
    if (o != Outcome::kAgain) break;
  }
  if (o == Outcome::kAgain)
    std::fprintf(stderr, "shmem(\"%s\", %d) failed: replaced by another object on every try\n", name, (int)dataSize);
  std::free(obj);
  return result;
}

void ShmemUnlock(ShmemLock* lock)
{
  if (!lock) return;
  // The mark goes first: from then on no claimer takes this holding for a
  // live one.
  if (lock->mark) TryLockByte(lock->fd, lock->setLk, lock->mark, F_UNLCK);
  TryLockByte(lock->fd, lock->setLk, 0, F_UNLCK);
  close(lock->fd);
  std::free(lock);
  pthread_mutex_unlock(&gClaimMutex);
}

void* ShmemData(Shmem* handle)
{
  if (!handle || !handle->base || handle->base == MAP_FAILED) return nullptr;
  return (unsigned char*)handle->base + kShmemHeaderSize;
}

bool ShmemCreated(Shmem* handle) { return handle && handle->created; }

const char* ShmemName(Shmem* handle) { return handle ? handle->name : nullptr; }

const char* ShmemIdentity(Shmem* handle) { return handle ? handle->identity : nullptr; }

void ShmemRelease(Shmem* handle) { Close(handle); }
