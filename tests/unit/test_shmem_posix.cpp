// The POSIX channel, as other processes of the same user see it.
#include "Shmem.h"
#include "TestChannel.h"
#include "TestPlug.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct ObjectInfo
{
  bool exists = false;
  off_t size = 0;
  mode_t mode = 0;
  std::vector<unsigned char> bytes;
};

ObjectInfo Inspect(const std::string& name)
{
  ObjectInfo info;
  int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
  if (fd < 0) return info;
  struct stat st;
  fstat(fd, &st);
  info.exists = true;
  info.size = st.st_size;
  info.mode = st.st_mode & 0777;
  info.bytes.resize((size_t)st.st_size);
  if (st.st_size > 0) pread(fd, info.bytes.data(), (size_t)st.st_size, 0);
  close(fd);
  return info;
}

// Makes an object as some other program might have left it.
void MakeObject(const std::string& name, const void* header, size_t headerSize, off_t size)
{
  int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  if (headerSize)
  {
    ASSERT_EQ(pwrite(fd, header, headerSize, 0), (ssize_t)headerSize);
  }
  close(fd);
}

struct Header
{
  char magic[4];
  uint32_t zero;
  uint64_t size;
};

// Runs fn in a child process whose standard error the parent reads; returns
// the child's exit status and what it wrote there.
template <class F> std::pair<int, std::string> InChildWithStderr(F fn)
{
  int err[2];
  if (pipe(err) != 0) return {101, ""};
  pid_t pid = fork();
  if (pid == 0)
  {
    dup2(err[1], 2);
    close(err[0]);
    close(err[1]);
    _exit(fn());
  }
  close(err[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) text.append(buf, (size_t)n);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 100, text};
}

std::string Printf(const char* format, const std::string& name, const std::string& more = "")
{
  char text[512];
  std::snprintf(text, sizeof text, format, name.c_str(), more.c_str());
  return text;
}

// Where this system keeps the objects as files (Linux), to count who has
// one open or mapped and to put other kinds of file at a name.
std::string ObjectFile(const std::string& name) { return "/dev/shm/" + name; }

int DescriptorsOn(const std::string& name)
{
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent* e = readdir(d))
  {
    char target[512];
    ssize_t len = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
    if (len > 0 && std::string(target, (size_t)len) == ObjectFile(name)) ++n;
  }
  closedir(d);
  return n;
}

bool MappedHere(const std::string& name)
{
  FILE* f = std::fopen("/proc/self/maps", "r");
  if (!f) return false;
  char line[1024];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f))
    found = std::strstr(line, (ObjectFile(name) + "\n").c_str()) != nullptr;
  std::fclose(f);
  return found;
}

ino_t InodeAt(const std::string& name)
{
  struct stat st;
  return stat(ObjectFile(name).c_str(), &st) == 0 ? st.st_ino : 0;
}

const uid_t kOtherUser = 65534;  // "nobody"

}  // namespace

TEST(ShmemPosix, TheObjectIsThisUsersPrivateObjectOfHeaderAndData)
{
  for (uint64_t dataSize : {2176u, 0u})
  {
    SCOPED_TRACE(dataSize);
    ScopedChannelName ch;
    Shmem* s = ShmemOpen(ch.c_str(), dataSize);
    ASSERT_NE(s, nullptr);
    ObjectInfo info = Inspect(ch.name);
    ASSERT_TRUE(info.exists);
    EXPECT_EQ(info.size, (off_t)(64 + dataSize));
    EXPECT_EQ(info.mode, 0600u);
    // Another reader of the object sees the bytes that the handle maps.
    EXPECT_EQ(std::memcmp(info.bytes.data(), (unsigned char*)ShmemData(s) - 64, info.bytes.size()), 0);
    ShmemRelease(s);
  }
}

TEST(ShmemPosix, RefusedObjectsAreReportedRemovedAndMadeAfresh)
{
  struct Case
  {
    const char* name;
    Header header;
    size_t headerSize;  // 0: nothing written, as a creator that died early leaves it
    off_t size;
    const char* message;  // %s: the channel name
  } cases[] = {
    {"foreign header", {{'X', 'M', 'E', 'M'}, 0, 2176}, 16, 2240, "shmem(\"%s\", 2176) failed: invalid header\n"},
    {"zero in magic", {{'S', 'M', 0, 'M'}, 0, 2176}, 16, 2240, "shmem(\"%s\", 2176) failed: invalid header\n"},
    {"other size", {{'S', 'M', 'E', 'M'}, 0, 100}, 16, 2240, "shmem(\"%s\", 2176) failed: size mismatch (found 100)\n"},
    {"shorter object", {{'S', 'M', 'E', 'M'}, 0, 100}, 16, 164, "shmem(\"%s\", 2176) failed: size mismatch (found 100)\n"},
    {"larger object", {{'S', 'M', 'E', 'M'}, 0, 4000}, 16, 4064, "shmem(\"%s\", 2176) failed: size mismatch (found 4000)\n"},
    {"header alone", {{'S', 'M', 'E', 'M'}, 0, 2176}, 16, 64, "shmem(\"%s\", 2176) failed: object too short (64 bytes)\n"},
    {"creator died before sizing", {}, 0, 0, "shmem(\"%s\", 2176) failed: invalid header\n"},
    {"creator died before the header", {}, 0, 2240, "shmem(\"%s\", 2176) failed: invalid header\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    ScopedChannelName ch;
    MakeObject(ch.name, &c.header, c.headerSize, c.size);
    // Another holder keeps its descriptor: a sized object must never be resized under it.
    int holder = shm_open(("/" + ch.name).c_str(), O_RDONLY, 0);
    ASSERT_GE(holder, 0);
    struct stat held;
    fstat(holder, &held);

    // The refused object is reported once and removed, and the same open
    // makes a correct channel in its place.
    testing::internal::CaptureStderr();
    Shmem* s = ShmemOpen(ch.c_str(), 2176);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, Printf(c.message, ch.name));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(ShmemCreated(s));
    EXPECT_EQ(Inspect(ch.name).size, 2240);
    EXPECT_EQ(std::memcmp((unsigned char*)ShmemData(s) - 64, "SMEM", 4), 0);
    struct stat st;
    fstat(holder, &st);
    EXPECT_NE(InodeAt(ch.name), held.st_ino);
    if (c.size > 0)
    {
      EXPECT_EQ(st.st_size, c.size);
    }
    close(holder);
    ShmemRelease(s);
  }
}

TEST(ShmemPosix, ObjectsThatAreNotThisUsersOwnAreRefusedAndLeftInPlace)
{
  const Header valid{{'S', 'M', 'E', 'M'}, 0, 2176};
  struct Case
  {
    const char* name;
    mode_t mode;
    uid_t owner;          // -1: this user
    const char* message;  // %s: the channel name, then the second argument
  } cases[] = {
    {"open to everyone", 0666, (uid_t)-1, "shmem(\"%s\", 2176) failed: not private to this user (owner %s, mode 0666)\n"},
    {"readable by the group", 0640, (uid_t)-1, "shmem(\"%s\", 2176) failed: not private to this user (owner %s, mode 0640)\n"},
    {"another user's private object", 0600, kOtherUser, "shmem(\"%s\", 2176) failed: not private to this user (owner %s, mode 0600)\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    if (c.owner != (uid_t)-1 && geteuid() != 0)
    {
      std::printf("skipped \"%s\": only root can make another user's object\n", c.name);
      continue;
    }
    ScopedChannelName ch;
    MakeObject(ch.name, &valid, sizeof valid, 2240);
    const uid_t owner = c.owner == (uid_t)-1 ? geteuid() : c.owner;
    ASSERT_EQ(chmod(ObjectFile(ch.name).c_str(), c.mode), 0);
    ASSERT_EQ(chown(ObjectFile(ch.name).c_str(), owner, (gid_t)-1), 0);
    const ino_t before = InodeAt(ch.name);

    testing::internal::CaptureStderr();
    Shmem* s = ShmemOpen(ch.c_str(), 2176);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(err, Printf(c.message, ch.name, std::to_string(owner)));
    EXPECT_EQ(InodeAt(ch.name), before);  // not ours to remove
    EXPECT_EQ(Inspect(ch.name).mode, c.mode);
    ShmemRelease(s);
  }
}

TEST(ShmemPosix, OtherKindsOfFileAtTheNameAreReported)
{
  ScopedChannelName ch;
  ScopedChannelName target;  // where a symbolic link points; must stay absent
  const std::string path = ObjectFile(ch.name);
  struct Case
  {
    const char* name;
    bool (*make)(const std::string& path, const std::string& target);
    int (*remove)(const char*);
    int error;
  } cases[] = {
    // The C library answers a directory with "invalid argument".
    {"directory", [](const std::string& p, const std::string&) { return mkdir(p.c_str(), 0700) == 0; }, rmdir, EINVAL},
    {"symbolic link", [](const std::string& p, const std::string& t) { return symlink(t.c_str(), p.c_str()) == 0; }, unlink, ELOOP},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.make(path, ObjectFile(target.name))) << "no object folder here: " << std::strerror(errno);
    testing::internal::CaptureStderr();
    Shmem* s = ShmemOpen(ch.c_str(), 2176);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(err, Printf("shmem(\"%s\", 2176) failed: cannot open (%s)\n", ch.name, std::strerror(c.error)));
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << "left in place";
    EXPECT_FALSE(ChannelExists(target.name));
    EXPECT_EQ(c.remove(path.c_str()), 0);
  }
}

TEST(ShmemPosix, AnotherUsersObjectIsReportedToThatUserToo)
{
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  ScopedChannelName ch;
  Shmem* mine = ShmemOpen(ch.c_str(), 2176);
  ASSERT_NE(mine, nullptr);
  auto [rc, err] = InChildWithStderr([&] {
    if (setuid(kOtherUser) != 0) return 50;
    Shmem* s = ShmemOpen(ch.c_str(), 2176);
    return s ? 1 : 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(err, Printf("shmem(\"%s\", 2176) failed: cannot open (%s)\n", ch.name, std::strerror(EACCES)));
  EXPECT_TRUE(ChannelExists(ch.name));
  ShmemRelease(mine);
}

TEST(ShmemPosix, AnOpenerWaitsForACreatorStillSettingUp)
{
  ScopedChannelName ch;
  // Created but not sized yet, as a creator in another process leaves it
  // for a moment. This creator takes each step only once the opener is
  // seen waiting for it: holding the object open (for its size), then
  // mapping it (for its header).
  int fd = shm_open(("/" + ch.name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  std::atomic<bool> returned{false};
  Shmem* s = nullptr;
  std::string err;
  std::thread opener([&] {
    testing::internal::CaptureStderr();
    s = ShmemOpen(ch.c_str(), 2176);
    err = testing::internal::GetCapturedStderr();
    returned = true;
  });
  while (!returned && DescriptorsOn(ch.name) < 2) std::this_thread::yield();
  EXPECT_EQ(ftruncate(fd, 2240), 0);
  while (!returned && !MappedHere(ch.name)) std::this_thread::yield();
  Header h{{'S', 'M', 'E', 'M'}, 0, 2176};
  EXPECT_EQ(pwrite(fd, &h, sizeof h, 0), (ssize_t)sizeof h);
  opener.join();
  close(fd);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(ShmemCreated(s));
  EXPECT_EQ(err, "");
  ShmemRelease(s);
}

namespace {

char gExitChannel[128];
TestOwner* gExitOwner;
LoudnessSender* gExitSender;

}  // namespace

// A host may keep its instances in a static holder whose exit handler was
// registered before the first instance was made: it runs after everything
// that the first claim set up for the process has been torn down.
TEST(SenderAtExit, AnInstanceDestroyedByAnEarlyExitHandlerGoesCleanly)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no claim before this one
  EXPECT_EXIT(
      {
        std::snprintf(gExitChannel, sizeof gExitChannel, "%s", UniqueChannelName().c_str());
        gExitOwner = new TestOwner;
        std::atexit([] {
          delete gExitSender;
          delete gExitOwner;
          RemoveChannel(gExitChannel);
        });
        gExitSender = new LoudnessSender(*gExitOwner, gExitChannel);
        std::exit(gExitSender->IsReady() ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ShmemClaimLock, ALockFileThatIsNotThisUsersOwnIsNotUsed)
{
  struct Case
  {
    const char* name;
    bool needsRoot;
    bool (*make)(const std::string& path, const std::string& target);
    const char* reason;  // %s: the lock file's path
  } cases[] = {
    {"symbolic link", false, [](const std::string& p, const std::string& t) { return symlink(t.c_str(), p.c_str()) == 0; },
     "cannot open %s (Too many levels of symbolic links)"},
    {"directory", false, [](const std::string& p, const std::string&) { return mkdir(p.c_str(), 0700) == 0; },
     "cannot open %s (Is a directory)"},
    {"another user's file", true,
     [](const std::string& p, const std::string&) {
       int fd = open(p.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
       bool ok = fd >= 0 && fchown(fd, kOtherUser, (gid_t)-1) == 0;
       if (fd >= 0) close(fd);
       return ok;
     },
     "%s is not this user's own file"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0)
    {
      std::printf("skipped \"%s\": only root can make another user's file\n", c.name);
      continue;
    }
    ScopedChannelName ch;
    const std::string path = ClaimLockPath(ch.name), target = path + ".target";
    ASSERT_TRUE(c.make(path, target)) << std::strerror(errno);
    struct stat before;
    ASSERT_EQ(lstat(path.c_str(), &before), 0);

    testing::internal::CaptureStderr();
    ShmemLock* lock = ShmemLockName(ch.c_str());
    // The sender goes on without the lock, and has its channel all the same.
    TestOwner owner;
    auto sender = std::make_unique<LoudnessSender>(owner, ch.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lock, nullptr);
    char reason[1024];
    std::snprintf(reason, sizeof reason, c.reason, path.c_str());
    const std::string line = Printf("shmem lock(\"%s\") failed: %s; going on without it\n", ch.name, reason);
    EXPECT_EQ(err, line + line);
    EXPECT_TRUE(sender->IsReady());
    sender.reset();

    struct stat after;
    EXPECT_EQ(lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_NE(access(target.c_str(), F_OK), 0) << "nothing made where the link points";
    if (S_ISDIR(after.st_mode)) rmdir(path.c_str());
  }
}
