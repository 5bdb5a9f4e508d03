// The Win32 channel as processes of one log-on session see it. Child
// processes are this same program started with "--child ...".
#include "LoudnessBlock.h"
#include "LoudnessSender.h"
#include "Shmem.h"
#include "TestChannel.h"
#include "TestOwner.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string gSelf;

// Starts this program with the given child arguments.
HANDLE StartChild(const std::string& args)
{
  std::string cmd = "\"" + gSelf + "\" --child " + args;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back(0);
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

DWORD WaitChild(HANDLE process)
{
  WaitForSingleObject(process, 60000);
  DWORD code = 999;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

// A mapping made by hand, as some other program might have left it.
HANDLE MakeMapping(const std::string& name, DWORD size, const void* header, size_t headerSize)
{
  HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, ("Local\\" + name).c_str());
  if (!h) return nullptr;
  void* v = MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, headerSize);
  std::memcpy(v, header, headerSize);
  UnmapViewOfFile(v);
  return h;
}

struct Header
{
  char magic[4];
  uint32_t zero;
  uint64_t size;
};

int ChildMain(int argc, char** argv)
{
  std::string what = argc > 2 ? argv[2] : "";
  std::string name = argc > 3 ? argv[3] : "";
  if (what == "open-check")  // opens, checks byte 100 is 42, writes 7 to byte 101
  {
    Shmem* s = ShmemOpen(name.c_str(), 2176);
    if (!s || ShmemCreated(s)) return 1;
    unsigned char* d = (unsigned char*)ShmemData(s);
    if (d[100] != 42) return 2;
    d[101] = 7;
    return 0;
  }
  if (what == "create-write")  // creates, writes, exits: the mapping dies with it
  {
    Shmem* s = ShmemOpen(name.c_str(), 2176);
    if (!s || !ShmemCreated(s)) return 1;
    ((unsigned char*)ShmemData(s))[5] = 99;
    return 0;
  }
  if (what == "claim")  // says it is ready, waits for the start, claims, says so, reports slot*2+created
  {
    HANDLE ready = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, argv[4]);
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[5]);
    HANDLE claimed = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, argv[6]);
    HANDLE done = OpenEventA(SYNCHRONIZE, FALSE, argv[7]);
    if (!ready || !go || !claimed || !done) return 500;
    ReleaseSemaphore(ready, 1, nullptr);
    WaitForSingleObject(go, 60000);
    TestOwner owner;
    LoudnessSender sender(owner, name.c_str());
    ReleaseSemaphore(claimed, 1, nullptr);
    WaitForSingleObject(done, 60000);  // keeps the slot until every child has claimed
    return sender.Slot() * 2 + (sender.CreatedChannel() ? 1 : 0);
  }
  if (what == "hold-lock")  // takes the claim lock, says so, keeps it until told
  {
    HANDLE held = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[4]);
    HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, argv[5]);
    if (!held || !release) return 500;
    ShmemLock* lock = ShmemLockName(name.c_str());
    if (!lock) return 1;
    SetEvent(held);
    WaitForSingleObject(release, 60000);
    ShmemUnlockName(lock);
    return 0;
  }
  return 100;
}

}  // namespace

TEST(ShmemWin32, FirstOpenCreatesAZeroedMappingWithItsHeader)
{
  ScopedChannelName ch;
  Shmem* s = ShmemOpen(ch.c_str(), 2176);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(ShmemCreated(s));
  const unsigned char* base = (const unsigned char*)ShmemData(s) - 64;
  const unsigned char header[16] = {'S', 'M', 'E', 'M', 0, 0, 0, 0, 0x80, 0x08, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(base, header, 16), 0);
  for (int i = 16; i < 2240; ++i) ASSERT_EQ(base[i], 0) << i;
  ShmemRelease(s);

  Shmem* empty = ShmemOpen(UniqueChannelName().c_str(), 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(std::memcmp((unsigned char*)ShmemData(empty) - 64, "SMEM", 4), 0);
  ShmemRelease(empty);
}

TEST(ShmemWin32, OtherOpensShareTheBytes)
{
  ScopedChannelName ch;
  Shmem* a = ShmemOpen(ch.c_str(), 2176);
  Shmem* b = ShmemOpen(ch.c_str(), 2176);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(ShmemCreated(a));
  EXPECT_FALSE(ShmemCreated(b));
  ((unsigned char*)ShmemData(a))[100] = 42;
  EXPECT_EQ(((unsigned char*)ShmemData(b))[100], 42);
  EXPECT_EQ(WaitChild(StartChild("open-check " + ch.name)), 0u);
  EXPECT_EQ(((unsigned char*)ShmemData(a))[101], 7);
  ShmemRelease(a);
  ShmemRelease(b);
}

TEST(ShmemWin32, RefusedMappingsAreReportedAndLeftToTheirHolders)
{
  struct Case
  {
    const char* name;
    Header header;
    DWORD size;
    uint64_t dataSize;
    const char* message;  // the line up to the system's error number, if any
  } cases[] = {
    {"foreign header", {{'X', 'M', 'E', 'M'}, 0, 2176}, 2240, 2176, "shmem(\"%s\", 2176) failed: invalid header\n"},
    {"other size", {{'S', 'M', 'E', 'M'}, 0, 100}, 2240, 2176, "shmem(\"%s\", 2176) failed: size mismatch (found 100)\n"},
    // A creator that never writes its header: refused once the wait ends.
    {"blank header", {}, 2240, 2176, "shmem(\"%s\", 2176) failed: invalid header\n"},
    // Wine rounds mappings up to whole pages, so "shorter" here is shorter
    // than a page as well.
    {"shorter mapping", {{'S', 'M', 'E', 'M'}, 0, 8000}, 100, 8000, "shmem(\"%s\", 8000) failed: cannot map (error "},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::string name = UniqueChannelName();
    HANDLE holder = MakeMapping(name, c.size, &c.header, sizeof c.header);
    ASSERT_NE(holder, nullptr);
    testing::internal::CaptureStderr();
    Shmem* s = ShmemOpen(name.c_str(), c.dataSize);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s, nullptr);
    char expected[256];
    std::snprintf(expected, sizeof expected, c.message, name.c_str());
    EXPECT_EQ(err.substr(0, std::strlen(expected)), expected);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(ChannelExists(name));  // still there for its holder
    CloseHandle(holder);
    // Once the last holder is gone the next open makes it anew.
    Shmem* fresh = ShmemOpen(name.c_str(), c.dataSize);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(ShmemCreated(fresh));
    ShmemRelease(fresh);
  }
}

TEST(ShmemWin32, AClaimLockHolderThatNeverLetsGoCostsThisProcessOneWait)
{
  ScopedChannelName ch;
  const std::string heldName = "VadrikTestHeld_" + ch.name, releaseName = "VadrikTestRelease_" + ch.name;
  HANDLE held = CreateEventA(nullptr, TRUE, FALSE, heldName.c_str());
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, releaseName.c_str());
  HANDLE holder = StartChild("hold-lock " + ch.name + " " + heldName + " " + releaseName);
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(WaitForSingleObject(held, 60000), WAIT_OBJECT_0);

  testing::internal::CaptureStderr();
  ShmemLock* first = ShmemLockName(ch.c_str());   // waits until its deadline
  ShmemLock* second = ShmemLockName(ch.c_str());  // the same holder: no second wait
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  const std::string pid = std::to_string(GetProcessId(holder));
  EXPECT_EQ(err, "shmem lock(\"" + ch.name + "\") failed: held by process " + pid + " beyond the wait; going on without it\n" +
                     "shmem lock(\"" + ch.name + "\") failed: still held by process " + pid +
                     ", which outlasted an earlier wait; going on without it\n");

  SetEvent(release);
  EXPECT_EQ(WaitChild(holder), 0u);
  ShmemLock* lock = ShmemLockName(ch.c_str());  // that holder has gone
  EXPECT_NE(lock, nullptr);
  ShmemUnlockName(lock);
  CloseHandle(held);
  CloseHandle(release);
}

TEST(ShmemWin32, AMappingEndsWithItsLastHolder)
{
  ScopedChannelName ch;
  ASSERT_EQ(WaitChild(StartChild("create-write " + ch.name)), 0u);
  Shmem* s = ShmemOpen(ch.c_str(), 2176);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(ShmemCreated(s));
  EXPECT_EQ(((unsigned char*)ShmemData(s))[5], 0);
  ShmemRelease(s);
}

TEST(ShmemWin32, NullHandles)
{
  EXPECT_EQ(ShmemData(nullptr), nullptr);
  EXPECT_FALSE(ShmemCreated(nullptr));
  EXPECT_EQ(ShmemName(nullptr), nullptr);
  EXPECT_EQ(ShmemIdentity(nullptr), nullptr);
  ShmemRelease(nullptr);
}

TEST(ShmemWin32, ProcessesStartingTogetherGetOneCreatorAndDistinctSlots)
{
  ScopedChannelName ch;
  const int kProcs = 8;
  const std::string readyName = "VadrikTestReady_" + ch.name, goName = "VadrikTestGo_" + ch.name,
                    claimedName = "VadrikTestClaimed_" + ch.name, doneName = "VadrikTestDone_" + ch.name;
  HANDLE ready = CreateSemaphoreA(nullptr, 0, kProcs, readyName.c_str());
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, goName.c_str());
  HANDLE claimed = CreateSemaphoreA(nullptr, 0, kProcs, claimedName.c_str());
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, doneName.c_str());
  std::vector<HANDLE> children;
  for (int i = 0; i < kProcs; ++i)
  {
    HANDLE p = StartChild("claim " + ch.name + " " + readyName + " " + goName + " " + claimedName + " " + doneName);
    ASSERT_NE(p, nullptr);
    children.push_back(p);
  }
  // All start together once all are ready, and hold their slots until all
  // have claimed.
  for (int i = 0; i < kProcs; ++i) ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
  SetEvent(go);
  for (int i = 0; i < kProcs; ++i) ASSERT_EQ(WaitForSingleObject(claimed, 60000), WAIT_OBJECT_0);
  SetEvent(done);
  std::vector<int> slots;
  int creators = 0;
  for (HANDLE p : children)
  {
    DWORD code = WaitChild(p);
    ASSERT_LT(code, 256u);
    slots.push_back((int)code / 2);
    creators += (int)code % 2;
  }
  for (HANDLE h : {ready, go, claimed, done}) CloseHandle(h);
  EXPECT_EQ(creators, 1);
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(std::adjacent_find(slots.begin(), slots.end()), slots.end()) << "two processes share a slot";
}

int main(int argc, char** argv)
{
  gSelf = argv[0];
  if (argc > 1 && std::string(argv[1]) == "--child") return ChildMain(argc, argv);
  char path[MAX_PATH];
  if (GetModuleFileNameA(nullptr, path, MAX_PATH)) gSelf = path;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
