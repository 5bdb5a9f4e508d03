// The POSIX channel, as other processes of the same user see it.
#include "PlugIdentity.h"
#include "Shmem.h"
#include "ShmemSeams.h"
#include "TestChannel.h"
#include "TestChannelLock.h"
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
#include <sys/socket.h>
#include <sys/un.h>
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

// Leaves a local socket's file at path.
bool BindSocket(const std::string& path)
{
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  const bool bound = fd >= 0 && bind(fd, (const sockaddr*)&a, sizeof a) == 0;
  if (fd >= 0) close(fd);
  return bound;
}

// A size as macOS gives an object: whole pages.
off_t PageRounded(off_t size)
{
  const off_t page = (off_t)sysconf(_SC_PAGESIZE);
  return (size + page - 1) / page * page;
}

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

TEST(ShmemPosix, WhatIsNotASharedMemoryObjectIsReportedAndLeftInPlace)
{
  ScopedChannelName ch;
  ScopedChannelName target;  // where a symbolic link points; must stay absent
  const std::string path = ObjectFile(ch.name);
  struct Case
  {
    const char* name;
    bool (*make)(const std::string& path, const std::string& target);
    int (*remove)(const char*);
    const char* message;  // %s: the channel name
  } cases[] = {
    {"directory", [](const std::string& p, const std::string&) { return mkdir(p.c_str(), 0700) == 0; }, rmdir,
     "shmem(\"%s\", 2176) failed: not a shared-memory object (a directory)\n"},
    {"FIFO", [](const std::string& p, const std::string&) { return mkfifo(p.c_str(), 0600) == 0; }, unlink,
     "shmem(\"%s\", 2176) failed: not a shared-memory object (a FIFO)\n"},
    {"socket", [](const std::string& p, const std::string&) { return BindSocket(p); }, unlink,
     "shmem(\"%s\", 2176) failed: not a shared-memory object (a socket)\n"},
    {"symbolic link", [](const std::string& p, const std::string& t) { return symlink(t.c_str(), p.c_str()) == 0; }, unlink,
     "shmem(\"%s\", 2176) failed: cannot open (Too many levels of symbolic links)\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.make(path, ObjectFile(target.name))) << "no object folder here: " << std::strerror(errno);
    struct stat before;
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    testing::internal::CaptureStderr();
    Shmem* s = ShmemOpen(ch.c_str(), 2176);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(err, Printf(c.message, ch.name));
    struct stat after;
    ASSERT_EQ(lstat(path.c_str(), &after), 0) << "left in place";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(ChannelExists(target.name));
    EXPECT_EQ(c.remove(path.c_str()), 0);
  }
}

// A live channel that this process cannot map (out of address space, say)
// is not the channel's fault: it stays for its users, and the next open
// that can map it uses it.
TEST(ShmemPosix, AFailureOfOurOwnLeavesTheLiveChannelInPlace)
{
  ScopedChannelName ch;
  Shmem* live = ShmemOpen(ch.c_str(), 2176);
  ASSERT_NE(live, nullptr);
  const ino_t inode = InodeAt(ch.name);
  gShmemSeams.mapError = ENOMEM;
  testing::internal::CaptureStderr();
  Shmem* s = ShmemOpen(ch.c_str(), 2176);
  const std::string err = testing::internal::GetCapturedStderr();
  gShmemSeams.mapError = 0;
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(err, Printf("shmem(\"%s\", 2176) failed: cannot map (%s)\n", ch.name, std::strerror(ENOMEM)));
  EXPECT_EQ(InodeAt(ch.name), inode);

  // Nor is one too short to be this channel, when this process cannot map
  // even its header to tell why.
  ScopedChannelName shortOne;
  const Header h{{'S', 'M', 'E', 'M'}, 0, 2176};
  MakeObject(shortOne.name, &h, sizeof h, 164);
  const ino_t shortInode = InodeAt(shortOne.name);
  gShmemSeams.mapError = ENOMEM;
  testing::internal::CaptureStderr();
  Shmem* refused = ShmemOpen(shortOne.c_str(), 2176);
  const std::string shortErr = testing::internal::GetCapturedStderr();
  gShmemSeams.mapError = 0;
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(shortErr, Printf("shmem(\"%s\", 2176) failed: cannot map (%s)\n", shortOne.name, std::strerror(ENOMEM)));
  EXPECT_EQ(InodeAt(shortOne.name), shortInode);
  Shmem* again = ShmemOpen(ch.c_str(), 2176);
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(ShmemCreated(again));
  EXPECT_STREQ(ShmemIdentity(again), ShmemIdentity(live));
  ShmemRelease(again);
  ShmemRelease(live);
}

namespace {

const char* gStalledChannel;
ino_t gSuccessor;

}  // namespace

// A creator stalls between making its object and writing its header, and
// meanwhile another process takes the object for a dead creator's, removes
// it and makes its own. The creator says so and ends on the channel the name
// names, never on the orphan.
TEST(ShmemPosix, ACreatorWhoseObjectWasRemovedWhileItSetItUpOpensTheNewOne)
{
  ScopedChannelName ch;
  gStalledChannel = ch.c_str();
  gShmemSeams.creatorSettingUp = [] {
    // What the other process does, by hand: remove, then make a channel.
    shm_unlink(("/" + std::string(gStalledChannel)).c_str());
    const Header h{{'S', 'M', 'E', 'M'}, 0, 2176};
    MakeObject(gStalledChannel, &h, sizeof h, 2240);
    gSuccessor = InodeAt(gStalledChannel);
  };
  testing::internal::CaptureStderr();
  TestOwner owner;
  auto sender = std::make_unique<LoudnessSender>(owner, ch.c_str());
  const std::string err = testing::internal::GetCapturedStderr();
  gShmemSeams.creatorSettingUp = nullptr;
  ASSERT_TRUE(sender->IsReady());
  EXPECT_EQ(err, Printf("shmem(\"%s\", 2176) failed: removed by another process while being set up; opening again\n",
                        ch.name));
  EXPECT_FALSE(sender->CreatedChannel());
  EXPECT_EQ(InodeAt(ch.name), gSuccessor);
  struct stat st;
  ASSERT_EQ(stat(ObjectFile(ch.name).c_str(), &st), 0);
  EXPECT_EQ(std::string(ShmemIdentity(sender->Channel())), std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
  // Its publishes reach the channel that the name names.
  sender->PublishLoudness(0.0, 777.0);
  ObjectInfo now = Inspect(ch.name);
  double position;
  std::memcpy(&position, now.bytes.data() + 64 + 16 * sender->Slot(), 8);
  EXPECT_EQ(position, 777.0);
}
namespace {

const char* gFifoChannel;

}  // namespace

// Someone puts a FIFO at the name while a creator publishes (any local user
// may, while the name is free for a moment): the creator's look at the name
// must not wait for a writer that never comes, and the FIFO stays.
TEST(ShmemPosix, AFifoPutAtTheNameWhileTheCreatorPublishesIsNotWaitedOn)
{
  ScopedChannelName ch;
  gFifoChannel = ch.c_str();
  gShmemSeams.creatorPublished = [] {
    gShmemSeams.creatorPublished = nullptr;
    shm_unlink(("/" + std::string(gFifoChannel)).c_str());
    if (mkfifo(ObjectFile(gFifoChannel).c_str(), 0600) != 0) std::abort();
  };
  testing::internal::CaptureStderr();
  Shmem* s = ShmemOpen(ch.c_str(), 2176);
  const std::string err = testing::internal::GetCapturedStderr();
  gShmemSeams.creatorPublished = nullptr;
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(err, Printf("shmem(\"%s\", 2176) failed: removed by another process while being set up; opening again\n", ch.name) +
                     Printf("shmem(\"%s\", 2176) failed: not a shared-memory object (a FIFO)\n", ch.name));
  struct stat st;
  ASSERT_EQ(lstat(ObjectFile(ch.name).c_str(), &st), 0) << "left in place";
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(unlink(ObjectFile(ch.name).c_str()), 0);
  ShmemRelease(s);
}

namespace {

const char* gReplacedChannel;

}  // namespace

// The object at the name is replaced by another each time this open has
// taken the lock for it: it gives up after a few tries, and says so.
TEST(ShmemPosix, AnOpenThatFindsItsObjectReplacedOnEveryTrySaysSo)
{
  ScopedChannelName ch;
  const Header h{{'S', 'M', 'E', 'M'}, 0, 2176};
  MakeObject(ch.name, &h, sizeof h, 2240);
  gReplacedChannel = ch.c_str();
  gShmemSeams.lockTaken = [] {
    shm_unlink(("/" + std::string(gReplacedChannel)).c_str());
    const Header next{{'S', 'M', 'E', 'M'}, 0, 2176};
    MakeObject(gReplacedChannel, &next, sizeof next, 2240);
  };
  testing::internal::CaptureStderr();
  Shmem* s = ShmemOpen(ch.c_str(), 2176);
  const std::string err = testing::internal::GetCapturedStderr();
  gShmemSeams.lockTaken = nullptr;
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(err, Printf("shmem(\"%s\", 2176) failed: replaced by another object on every try\n", ch.name));
  ShmemRelease(s);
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
  // However loaded the machine, the opener waits for each step.
  gShmemSeams.setupWaitMs = kLongWaitMs;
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
  gShmemSeams.setupWaitMs = 0;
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

namespace {

ProcessSignal* gRelease;
bool gWaited;

const ChildRole kCreateAndStop("create-and-stop", [](const ChildArgs& args) {
  ProcessSignal published(args[1], ProcessSignal::kOpen), go(args[2], ProcessSignal::kOpen);
  if (!published.Valid() || !go.Valid()) return 201;
  gRelease = &published;  // reused: what the hook posts
  static ProcessSignal* goSignal;
  goSignal = &go;
  gShmemSeams.creatorPublished = [] {
    gRelease->Post();
    goSignal->Take();
  };
  TestOwner owner;
  LoudnessSender sender(owner, args[0].c_str());
  return sender.Slot() < 0 || sender.Slot() >= 100 ? 200 : sender.Slot() * 2 + (sender.CreatedChannel() ? 1 : 0);
});

}  // namespace

namespace {

ProcessSignal *gMade, *gGoOn, *gPublished, *gSettled;
bool gSettledSaid;

void SaySettled()
{
  if (!gSettledSaid) gSettled->Post();
  gSettledSaid = true;
}

// Creates the channel args[0], and stalls once it has made the object (says
// so, args[1], and waits, args[2]). Says when it has written the header
// (args[3]), and when it has looked whether the name still names its object
// or begins to wait for the lock to do so (args[4]). Keeps the channel until
// told (args[5]); ends with 0 when the name names the object it opened.
const ChildRole kStallCreate("stall-create", [](const ChildArgs& args) {
  static ProcessSignal made(args[1], ProcessSignal::kOpen), goOn(args[2], ProcessSignal::kOpen),
      published(args[3], ProcessSignal::kOpen), settled(args[4], ProcessSignal::kOpen), end(args[5], ProcessSignal::kOpen);
  if (!made.Valid() || !goOn.Valid() || !published.Valid() || !settled.Valid() || !end.Valid()) return 201;
  gMade = &made;
  gGoOn = &goOn;
  gPublished = &published;
  gSettled = &settled;
  gShmemSeams.creatorSettingUp = [] {
    gShmemSeams.creatorSettingUp = nullptr;
    gMade->Post();
    gGoOn->Take();
  };
  gShmemSeams.creatorPublished = [] { gPublished->Post(); };
  gShmemSeams.lockWaiting = SaySettled;
  gShmemSeams.lockWaitMs = kLongWaitMs;
  Shmem* s = ShmemOpen(args[0].c_str(), 2176);
  SaySettled();
  if (!s) return 2;
  end.Take();
  struct stat st;
  if (stat(ObjectFile(args[0]).c_str(), &st) != 0) return 3;
  return std::string(ShmemIdentity(s)) == std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) ? 0 : 1;
});

}  // namespace

// A creator stalls before it sets its object up; an opener gives up waiting
// for the header and refuses it ("invalid header"); the creator then writes
// its header and looks whether its name still names its object, before the
// opener looks at the header again, or after that and before the opener
// removes the object. Neither may end on an object that the name no longer
// names, and a header written before the opener's second look keeps the
// object.
TEST(ShmemPosix, ACreatorThatStallsWhileAnOpenerRefusesItsObjectIsNotLeftOnAnOrphan)
{
  struct Case
  {
    const char* name;
    void (*ShmemSeams::*hook)();
    bool openerCreates;
  } cases[] = {
    {"before the opener's second look", &ShmemSeams::openerRefused, false},
    {"before the opener's removal", &ShmemSeams::openerRemoving, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    ScopedChannelName ch;
    const std::string made = ch.name + ".made", goOn = ch.name + ".go", published = ch.name + ".pub",
                      settled = ch.name + ".set", end = ch.name + ".end";
    ProcessSignal madeSignal(made, ProcessSignal::kMake), goSignal(goOn, ProcessSignal::kMake),
        publishedSignal(published, ProcessSignal::kMake), settledSignal(settled, ProcessSignal::kMake),
        endSignal(end, ProcessSignal::kMake);
    ChildProcess creator("stall-create", {ch.name, made, goOn, published, settled, end});
    ASSERT_TRUE(creator.Started() && madeSignal.Take());
    gGoOn = &goSignal;
    gPublished = &publishedSignal;
    gSettled = &settledSignal;
    gShmemSeams.*c.hook = [] {
      gShmemSeams.openerRefused = nullptr;
      gShmemSeams.openerRemoving = nullptr;
      gGoOn->Post();
      gPublished->Take();
      gSettled->Take();
    };
    gShmemSeams.lockWaitMs = kLongWaitMs;
    testing::internal::CaptureStderr();
    Shmem* s = ShmemOpen(ch.c_str(), 2176);
    const std::string err = testing::internal::GetCapturedStderr();
    gShmemSeams.lockWaitMs = 0;
    gShmemSeams.*c.hook = nullptr;
    endSignal.Post();
    EXPECT_EQ(creator.Wait(), 0) << "1: the creator was left on an object the name no longer names";
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ShmemCreated(s), c.openerCreates);
    struct stat st;
    ASSERT_EQ(stat(ObjectFile(ch.name).c_str(), &st), 0);
    EXPECT_EQ(std::string(ShmemIdentity(s)), std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    EXPECT_EQ(err, Printf("shmem(\"%s\", 2176) failed: invalid header\n", ch.name));
    ShmemRelease(s);
  }
}

// An opener that could not have the lock cannot tell a creator that stalls
// from one that died: it refuses what it finds and removes nothing.
TEST(ShmemPosix, WithoutTheLockARefusedObjectIsLeftInPlace)
{
  ScopedChannelName ch;
  LockHolder holder(ch.name);  // makes the channel, of another data size than the opener's
  ASSERT_TRUE(holder.holding);
  const ino_t inode = InodeAt(ch.name);
  gShmemSeams.lockWaitMs = 1;  // the wait only has to run out
  testing::internal::CaptureStderr();
  Shmem* s = ShmemOpen(ch.c_str(), 100);
  const std::string err = testing::internal::GetCapturedStderr();
  gShmemSeams.lockWaitMs = 0;
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(err, Printf("shmem lock(\"%s\") failed: held by process %s beyond the wait; going on without it\n", ch.name,
                        std::to_string(holder.child.Id())) +
                     Printf("shmem(\"%s\", 100) failed: size mismatch (found 2176)\n", ch.name));
  EXPECT_EQ(InodeAt(ch.name), inode);
  EXPECT_EQ(holder.LetGo(), 0);
}

// The lock is the channel's own: a process started with another TMPDIR (a
// host of another environment, a scanner, a sandboxed helper) waits for it
// all the same.
TEST(ShmemClaimLock, ClaimersOfAnotherEnvironmentWaitForTheSameLock)
{
  ScopedChannelName ch;
  char dirA[] = "/tmp/vadrik-tmpdir-XXXXXX", dirB[] = "/tmp/vadrik-tmpdir-XXXXXX";
  ASSERT_TRUE(mkdtemp(dirA) && mkdtemp(dirB));
  {
    LockHolder holder(ch.name, LockHolder::kUnlock, dirA);
    ASSERT_TRUE(holder.holding);
    gRelease = &holder.release;
    auto [rc, err] = InChildWithStderr([&] {
      UseTmpdir(dirB);
      gWaited = false;
      gShmemSeams.lockWaiting = [] {
        gWaited = true;
        gRelease->Post();  // the holder lets go once this claimer waits
      };
      gShmemSeams.lockWaitMs = kLongWaitMs;
      ShmemLock* lock = nullptr;
      Shmem* s = ShmemOpen(ch.c_str(), 2176, nullptr, &lock);
      return !s ? 3 : !lock ? 2 : gWaited ? 0 : 1;
    });
    EXPECT_EQ(rc, 0) << "1: took the lock beside its holder; 2: no lock; 3: no channel";
    EXPECT_EQ(err, "");
    EXPECT_EQ(holder.LetGo(), 0);
  }
  EXPECT_EQ(rmdir(dirA), 0) << "nothing left in a TMPDIR";
  EXPECT_EQ(rmdir(dirB), 0);
}

// However it came to claim (here: after giving up on the lock), a claimer
// never sees a table that its creator has not set up: the creator sets it up
// before its header makes the channel visible.
TEST(ShmemClaimLock, NoClaimerSeesATableItsCreatorHasNotSetUp)
{
  ScopedChannelName ch;
  ProcessSignal published(ch.name + ".pub", ProcessSignal::kMake), go(ch.name + ".go", ProcessSignal::kMake);
  ChildProcess creator("create-and-stop", {ch.name, ch.name + ".pub", ch.name + ".go"});
  ASSERT_TRUE(creator.Started() && published.Take());
  // The creator has written its header and still holds the lock.
  testing::internal::CaptureStderr();
  TestOwner owner;
  auto sender = std::make_unique<LoudnessSender>(owner, ch.c_str());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(sender->Slot(), 1);
  EXPECT_EQ(BlockOf(sender.get())->slots[0].samplePosition, 0.0) << "the creator's slot stays taken";
  go.Post();
  EXPECT_EQ(err, Printf("shmem lock(\"%s\") failed: held by process %s beyond the wait; going on without it\n", ch.name,
                        std::to_string(creator.Id())));
  EXPECT_EQ(creator.Wait(), 1) << "the creator, on slot 0";
}

// A claim lock that the system will not give says which file it could not
// lock: the channel's object itself, or where objects take no lock (macOS)
// the claim file in the user's private folder.
TEST(ShmemClaimLock, ALockTheSystemRefusesIsNamedInItsLine)
{
  for (bool macOS : {false, true})
  {
    SCOPED_TRACE(macOS ? "the claim file" : "the object");
    ScopedChannelName ch;
    char dir[] = "/tmp/vadrik-user-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    Shmem* creator = ShmemOpen(ch.c_str(), 2176);  // a creator takes no lock for itself
    ASSERT_NE(creator, nullptr);
    gShmemSeams.macOS = macOS;
    gShmemSeams.userTempDir = dir;
    gShmemSeams.lockError = ENOLCK;
    testing::internal::CaptureStderr();
    ShmemLock* lock = nullptr;
    Shmem* s = ShmemOpen(ch.c_str(), 2176, nullptr, &lock);
    const std::string err = testing::internal::GetCapturedStderr();
    gShmemSeams.lockError = 0;
    gShmemSeams.macOS = false;
    gShmemSeams.userTempDir = nullptr;
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(lock, nullptr);
    const std::string path = macOS ? std::string(dir) + "/" + ch.name + ".claims" : "/" + ch.name;
    EXPECT_EQ(err, Printf("shmem lock(\"%s\") failed: cannot lock %s (No locks available); going on without it\n", ch.name,
                          path));
    ShmemRelease(s);
    ShmemRelease(creator);
    unlink((std::string(dir) + "/" + ch.name + ".claims").c_str());
    EXPECT_EQ(rmdir(dir), 0);
  }
}

// The system as macOS gives it: no device or inode for an object, an object
// sized once, no lock on an object's descriptor, and a private temporary
// folder of the user's, whatever TMPDIR says.
struct MacOSChannel : ::testing::Test
{
  char dir[32] = "/tmp/vadrik-user-XXXXXX";
  ScopedChannelName ch;

  void SetUp() override
  {
    ASSERT_NE(mkdtemp(dir), nullptr);
    gShmemSeams.macOS = true;
    gShmemSeams.userTempDir = dir;
  }
  void TearDown() override
  {
    gShmemSeams.macOS = false;
    gShmemSeams.userTempDir = nullptr;
    gShmemSeams.openerSizing = nullptr;
    gShmemSeams.creatorSettingUp = nullptr;
    gShmemSeams.mapError = 0;
    gShmemSeams.noMappingIdentity = false;
    unlink(ClaimFile().c_str());
    EXPECT_EQ(rmdir(dir), 0) << "only the claim file goes there";
  }
  std::string ClaimFile() const { return std::string(dir) + "/" + ch.name + ".claims"; }
  std::unique_ptr<LoudnessSender> NewSender(TestOwner& owner) { return std::make_unique<LoudnessSender>(owner, ch.c_str()); }
};

TEST_F(MacOSChannel, AChannelRemovedAndMadeAnewIsToldApartWithoutAnInode)
{
  TestOwner owner;
  auto old = NewSender(owner);
  EXPECT_EQ(std::string(ShmemIdentity(old->Channel())).rfind("vm:", 0), 0u) << ShmemIdentity(old->Channel());
  RemoveChannel(ch.name);
  auto renewed = NewSender(owner);
  ASSERT_TRUE(renewed->CreatedChannel());
  ASSERT_EQ(renewed->Slot(), old->Slot());
  EXPECT_STRNE(ShmemIdentity(renewed->Channel()), ShmemIdentity(old->Channel()));
  renewed->PublishLoudness(-20.0, -1.0);  // no position from its host: its slot reads free
  old.reset();
  auto next = NewSender(owner);
  EXPECT_NE(next->Slot(), renewed->Slot());
  // Two handles of one object are one object.
  Shmem* again = ShmemOpen(ch.c_str(), sizeof(LoudnessBlock));
  EXPECT_STREQ(ShmemIdentity(again), ShmemIdentity(renewed->Channel()));
  ShmemRelease(again);
}

namespace {

const char* gLateChannel;

}  // namespace

// An opener finds an object with no size and sizes it, while its creator
// does so first: the second sizing fails, and the opener reads the size
// again rather than refusing (and removing) a good channel.
TEST_F(MacOSChannel, AnOpenerThatSizesAfterTheCreatorKeepsTheChannel)
{
  const int fd = shm_open(("/" + ch.name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  gLateChannel = ch.c_str();
  gShmemSeams.openerSizing = [] {
    const int f = shm_open(("/" + std::string(gLateChannel)).c_str(), O_RDWR, 0);
    const Header h{{'S', 'M', 'E', 'M'}, 0, 2176};
    if (f < 0 || ftruncate(f, PageRounded(2240)) != 0 || pwrite(f, &h, sizeof h, 0) != (ssize_t)sizeof h) std::abort();
    close(f);
  };
  const ino_t inode = InodeAt(ch.name);
  testing::internal::CaptureStderr();
  Shmem* s = ShmemOpen(ch.c_str(), 2176);
  const std::string err = testing::internal::GetCapturedStderr();
  close(fd);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(ShmemCreated(s));
  EXPECT_EQ(err, "");
  EXPECT_EQ(InodeAt(ch.name), inode);
  ShmemRelease(s);
}

// The creator's sizing loses to an opener's, which macOS rounds up to whole
// pages: the creator takes the larger object for its own and sets it up.
TEST_F(MacOSChannel, ACreatorThatSizesAfterAnOpenerKeepsTheChannel)
{
  gLateChannel = ch.c_str();
  gShmemSeams.creatorSettingUp = [] {
    const int f = shm_open(("/" + std::string(gLateChannel)).c_str(), O_RDWR, 0);
    if (f < 0 || ftruncate(f, PageRounded(2240)) != 0) std::abort();
    close(f);
  };
  testing::internal::CaptureStderr();
  Shmem* s = ShmemOpen(ch.c_str(), 2176);
  const std::string err = testing::internal::GetCapturedStderr();
  gShmemSeams.creatorSettingUp = nullptr;
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(ShmemCreated(s));
  EXPECT_EQ(err, "");
  const ObjectInfo info = Inspect(ch.name);
  ASSERT_TRUE(info.exists);
  EXPECT_EQ(info.size, PageRounded(2240));
  EXPECT_EQ(std::memcmp(info.bytes.data(), "SMEM", 4), 0);
  // Another opener takes it as it is.
  Shmem* other = ShmemOpen(ch.c_str(), 2176);
  ASSERT_NE(other, nullptr);
  EXPECT_STREQ(ShmemIdentity(other), ShmemIdentity(s));
  ShmemRelease(other);
  ShmemRelease(s);
}

// Where the system tells nothing of the object behind a mapping either, a
// channel is known by its name, and says so: two channels never pass for
// one.
TEST_F(MacOSChannel, AChannelWithNoIdentityAtAllIsKnownByItsName)
{
  gShmemSeams.noMappingIdentity = true;
  ScopedChannelName other;
  testing::internal::CaptureStderr();
  Shmem* a = ShmemOpen(ch.c_str(), 2176);
  Shmem* b = ShmemOpen(other.c_str(), 2176);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(a && b);
  EXPECT_STRNE(ShmemIdentity(a), ShmemIdentity(b));
  const char* line = "shmem(\"%s\", 2176): the system tells nothing that identifies the object; one made anew under this "
                     "name is taken for the same\n";
  EXPECT_EQ(err, Printf(line, ch.name) + Printf(line, other.name));
  ShmemRelease(a);
  ShmemRelease(b);
  unlink((std::string(dir) + "/" + other.name + ".claims").c_str());
}

namespace {

const char* gReplaced;
ino_t gReplacement;

}  // namespace

// A creator whose object was replaced while it set it up, and that then
// cannot map its own, cannot tell what the name names now: it leaves it.
TEST_F(MacOSChannel, ACreatorThatCannotMapLeavesWhatItCannotTellIsItsOwn)
{
  gReplaced = ch.c_str();
  gShmemSeams.creatorSettingUp = [] {
    shm_unlink(("/" + std::string(gReplaced)).c_str());
    const Header h{{'S', 'M', 'E', 'M'}, 0, 2176};
    MakeObject(gReplaced, &h, sizeof h, PageRounded(2240));
    gReplacement = InodeAt(gReplaced);
    gShmemSeams.mapError = ENOMEM;
  };
  testing::internal::CaptureStderr();
  Shmem* s = ShmemOpen(ch.c_str(), 2176);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(err, Printf("shmem(\"%s\", 2176) failed: cannot map (%s)\n", ch.name, std::strerror(ENOMEM)));
  EXPECT_EQ(InodeAt(ch.name), gReplacement) << "the replacement stays";
}

// The claim lock is a file in the user's private folder, which other
// processes of the user share whatever their TMPDIR.
TEST_F(MacOSChannel, TheClaimLockIsAFileInTheUsersPrivateFolder)
{
  char other[] = "/tmp/vadrik-tmpdir-XXXXXX";
  ASSERT_NE(mkdtemp(other), nullptr);
  {
    LockHolder holder(ch.name, LockHolder::kUnlock, other);
    ASSERT_TRUE(holder.holding);
    struct stat st;
    ASSERT_EQ(lstat(ClaimFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    gRelease = &holder.release;
    gWaited = false;
    gShmemSeams.lockWaiting = [] {
      gWaited = true;
      gRelease->Post();
    };
    gShmemSeams.lockWaitMs = kLongWaitMs;
    ShmemLock* lock = nullptr;
    Shmem* s = ShmemOpen(ch.c_str(), 2176, nullptr, &lock);
    gShmemSeams.lockWaitMs = 0;
    gShmemSeams.lockWaiting = nullptr;
    EXPECT_TRUE(gWaited);
    EXPECT_NE(lock, nullptr);
    ShmemUnlock(lock);
    ShmemRelease(s);
    EXPECT_EQ(holder.LetGo(), 0);
  }
  EXPECT_EQ(rmdir(other), 0);
}

TEST_F(MacOSChannel, AClaimFileThatIsNotThisUsersOwnIsNotUsed)
{
  struct Case
  {
    const char* name;
    bool needsRoot;
    bool (*make)(const std::string& path, const std::string& target);
    const char* reason;  // %s: the claim file's path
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
    const std::string path = ClaimFile(), target = path + ".target";
    ASSERT_TRUE(c.make(path, target)) << std::strerror(errno);
    struct stat before;
    ASSERT_EQ(lstat(path.c_str(), &before), 0);

    // The sender goes on without the lock, and has its channel all the same.
    testing::internal::CaptureStderr();
    TestOwner owner;
    auto sender = NewSender(owner);
    std::string err = testing::internal::GetCapturedStderr();
    char reason[1024];
    std::snprintf(reason, sizeof reason, c.reason, path.c_str());
    EXPECT_EQ(err, Printf("shmem lock(\"%s\") failed: %s; going on without it\n", ch.name, reason));
    EXPECT_TRUE(sender->IsReady());
    sender.reset();
    RemoveChannel(ch.name);

    struct stat after;
    EXPECT_EQ(lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_NE(access(target.c_str(), F_OK), 0) << "nothing made where the link points";
    if (S_ISDIR(after.st_mode)) rmdir(path.c_str());
    else unlink(path.c_str());
  }
}

TEST_F(MacOSChannel, WithoutAPrivateFolderTheClaimGoesOnUnguardedAndSaysSo)
{
  gShmemSeams.userTempDir = nullptr;
  testing::internal::CaptureStderr();
  ShmemLock* lock = nullptr;
  Shmem* first = ShmemOpen(ch.c_str(), 2176);  // the creator: its claim needs no lock
  Shmem* s = ShmemOpen(ch.c_str(), 2176, nullptr, &lock);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(s, nullptr);
  EXPECT_EQ(lock, nullptr);
  EXPECT_EQ(err, Printf("shmem lock(\"%s\") failed: the system names no private folder of this user for it; going on "
                        "without it\n",
                        ch.name));
  ShmemRelease(s);
  ShmemRelease(first);
}

// macOS names objects of at most 31 bytes, the leading "/" included; the
// tests' channels and signals keep to that too.
TEST(ShmemPosix, TheTestsNamesFitMacOS)
{
  const std::string longest = "/" + UniqueChannelName() + ".claimed";
  EXPECT_LE(longest.size(), 31u) << longest;
  EXPECT_LE(std::string("/" LOUDNESS_CHANNEL).size(), 31u);
}
