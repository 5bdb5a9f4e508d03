// The POSIX channel, as other processes of the same user see it.
#include "Shmem.h"
#include "TestChannel.h"
#include "TestPlug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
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

// Runs fn in a child process and returns its exit status.
template <class F> int InChild(F fn)
{
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

}  // namespace

TEST(ShmemPosix, FirstOpenCreatesAZeroedObjectWithItsHeader)
{
  ScopedChannelName ch;
  Shmem* s = ShmemOpen(ch.c_str(), 2176);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(ShmemCreated(s));
  ObjectInfo info = Inspect(ch.name);
  ASSERT_TRUE(info.exists);
  EXPECT_EQ(info.size, 2240);
  EXPECT_EQ(info.mode, 0600u);
  const unsigned char header[16] = {'S', 'M', 'E', 'M', 0, 0, 0, 0, 0x80, 0x08, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(info.bytes.data(), header, 16), 0);
  for (size_t i = 16; i < info.bytes.size(); ++i) ASSERT_EQ(info.bytes[i], 0) << i;
  EXPECT_EQ(std::memcmp((unsigned char*)ShmemData(s) - 64, "SMEM", 4), 0);
  ShmemRelease(s);
}

TEST(ShmemPosix, OtherOpensShareTheBytes)
{
  ScopedChannelName ch;
  Shmem* a = ShmemOpen(ch.c_str(), 2176);
  Shmem* b = ShmemOpen(ch.c_str(), 2176);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(ShmemCreated(a));
  EXPECT_FALSE(ShmemCreated(b));
  ((unsigned char*)ShmemData(a))[100] = 42;
  EXPECT_EQ(((unsigned char*)ShmemData(b))[100], 42);

  // Another process: not the creator, sees and writes the same bytes.
  int rc = InChild([&] {
    Shmem* c = ShmemOpen(ch.c_str(), 2176);
    if (!c || ShmemCreated(c)) return 1;
    if (((unsigned char*)ShmemData(c))[100] != 42) return 2;
    ((unsigned char*)ShmemData(c))[101] = 7;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(((unsigned char*)ShmemData(a))[101], 7);
  ShmemRelease(a);
  ShmemRelease(b);
}

TEST(ShmemPosix, RefusedObjectsAreReportedAndRemoved)
{
  struct Case
  {
    const char* name;
    Header header;
    off_t size;
    const char* message;  // %s: the channel name
  } cases[] = {
    {"foreign header", {{'X', 'M', 'E', 'M'}, 0, 2176}, 2240, "shmem(\"%s\", 2176) failed: invalid header\n"},
    {"zero in magic", {{'S', 'M', 0, 'M'}, 0, 2176}, 2240, "shmem(\"%s\", 2176) failed: invalid header\n"},
    {"other size", {{'S', 'M', 'E', 'M'}, 0, 100}, 2240, "shmem(\"%s\", 2176) failed: size mismatch (found 100)\n"},
    {"shorter object", {{'S', 'M', 'E', 'M'}, 0, 100}, 164, "shmem(\"%s\", 2176) failed: size mismatch (found 100)\n"},
    {"larger object", {{'S', 'M', 'E', 'M'}, 0, 4000}, 4064, "shmem(\"%s\", 2176) failed: size mismatch (found 4000)\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    ScopedChannelName ch;
    MakeObject(ch.name, &c.header, sizeof c.header, c.size);
    // Another holder keeps its descriptor: the object must never be resized under it.
    int holder = shm_open(("/" + ch.name).c_str(), O_RDONLY, 0);
    ASSERT_GE(holder, 0);

    testing::internal::CaptureStderr();
    Shmem* s = ShmemOpen(ch.c_str(), 2176);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s, nullptr);
    char expected[256];
    std::snprintf(expected, sizeof expected, c.message, ch.c_str());
    EXPECT_EQ(err, expected);
    EXPECT_FALSE(ChannelExists(ch.name));
    struct stat st;
    fstat(holder, &st);
    EXPECT_EQ(st.st_size, c.size);
    close(holder);

    // The next open starts a correct channel.
    Shmem* fresh = ShmemOpen(ch.c_str(), 2176);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(ShmemCreated(fresh));
    ShmemRelease(fresh);
  }
}

TEST(ShmemPosix, DataSizeZeroIsTheHeaderAlone)
{
  ScopedChannelName ch;
  Shmem* s = ShmemOpen(ch.c_str(), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Inspect(ch.name).size, 64);
  EXPECT_EQ(std::memcmp((unsigned char*)ShmemData(s) - 64, "SMEM", 4), 0);
  ShmemRelease(s);
}

TEST(ShmemPosix, NullHandles)
{
  EXPECT_EQ(ShmemData(nullptr), nullptr);
  EXPECT_FALSE(ShmemCreated(nullptr));
  EXPECT_EQ(ShmemName(nullptr), nullptr);
  ShmemRelease(nullptr);
}

TEST(ShmemPosix, TheObjectOutlivesItsProcesses)
{
  ScopedChannelName ch;
  int rc = InChild([&] {
    Shmem* s = ShmemOpen(ch.c_str(), 2176);
    if (!s || !ShmemCreated(s)) return 1;
    ((unsigned char*)ShmemData(s))[5] = 99;
    return 0;  // exits without releasing anything
  });
  ASSERT_EQ(rc, 0);
  Shmem* s = ShmemOpen(ch.c_str(), 2176);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(ShmemCreated(s));
  EXPECT_EQ(((unsigned char*)ShmemData(s))[5], 99);
  ShmemRelease(s);
}

TEST(ShmemPosix, AnOpenerWaitsForACreatorStillSettingUp)
{
  ScopedChannelName ch;
  // Created but not sized yet, as a creator in another process leaves it
  // for a moment.
  int fd = shm_open(("/" + ch.name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  std::thread creator([&] {
    usleep(20000);
    ftruncate(fd, 2240);
    void* m = mmap(nullptr, 2240, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    usleep(20000);
    Header h{{'S', 'M', 'E', 'M'}, 0, 2176};
    std::memcpy(m, &h, sizeof h);
    munmap(m, 2240);
  });
  testing::internal::CaptureStderr();
  Shmem* s = ShmemOpen(ch.c_str(), 2176);
  std::string err = testing::internal::GetCapturedStderr();
  creator.join();
  close(fd);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(ShmemCreated(s));
  EXPECT_EQ(err, "");
  ShmemRelease(s);
}

TEST(ShmemPosix, ProcessesStartingTogetherGetOneCreatorAndDistinctSlots)
{
  ScopedChannelName ch;
  const int kProcs = 12;
  // Closing a pipe's write end wakes every reader at once: one pipe starts
  // the processes together, the other lets them go once all have claimed.
  int go[2], done[2], results[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(done), 0);
  ASSERT_EQ(pipe(results), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcs; ++i)
  {
    pid_t pid = fork();
    if (pid == 0)
    {
      close(go[1]);
      close(done[1]);
      char c;
      while (read(go[0], &c, 1) > 0) {}
      TestOwner owner;
      LoudnessSender s(owner, ch.c_str());
      int32_t report[2] = {s.Slot(), s.CreatedChannel() ? 1 : 0};
      if (write(results[1], report, sizeof report) != (ssize_t)sizeof report) _exit(1);
      while (read(done[0], &c, 1) > 0) {}  // keeps the slot until all have claimed
      _exit(0);
    }
    pids.push_back(pid);
  }
  close(go[0]);
  close(done[0]);
  close(results[1]);
  close(go[1]);
  std::vector<int> slots;
  int creators = 0;
  for (int i = 0; i < kProcs; ++i)
  {
    int32_t report[2];
    ASSERT_EQ(read(results[0], report, sizeof report), (ssize_t)sizeof report);
    slots.push_back(report[0]);
    creators += report[1];
  }
  close(done[1]);
  for (pid_t p : pids) waitpid(p, nullptr, 0);
  close(results[0]);

  EXPECT_EQ(creators, 1);
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(std::adjacent_find(slots.begin(), slots.end()), slots.end()) << "two processes share a slot";
  EXPECT_GE(slots.front(), 0);
}
