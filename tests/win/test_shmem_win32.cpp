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
  if (what == "claim")  // waits for the start event, claims, reports slot*2+created
  {
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[4]);
    HANDLE done = OpenEventA(SYNCHRONIZE, FALSE, argv[5]);
    if (!go || !done) return 500;
    WaitForSingleObject(go, 60000);
    TestOwner owner;
    LoudnessSender sender(owner, name.c_str());
    HANDLE report = CreateEventA(nullptr, TRUE, TRUE, (std::string(argv[5]) + "_" + std::to_string(GetCurrentProcessId())).c_str());
    (void)report;
    WaitForSingleObject(done, 60000);  // keeps the slot until every child has claimed
    return sender.Slot() * 2 + (sender.CreatedChannel() ? 1 : 0);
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
    const char* message;
  } cases[] = {
    {"foreign header", {{'X', 'M', 'E', 'M'}, 0, 2176}, 2240, 2176, "shmem(\"%s\", 2176) failed: invalid header\n"},
    {"other size", {{'S', 'M', 'E', 'M'}, 0, 100}, 2240, 2176, "shmem(\"%s\", 2176) failed: size mismatch (found 100)\n"},
    // Wine rounds mappings up to whole pages, so "shorter" here is shorter
    // than a page as well.
    {"shorter mapping", {{'S', 'M', 'E', 'M'}, 0, 8000}, 100, 8000, ""},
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
    EXPECT_EQ(err, expected);
    EXPECT_TRUE(ChannelExists(name));  // still there for its holder
    CloseHandle(holder);
    // Once the last holder is gone the next open makes it anew.
    Shmem* fresh = ShmemOpen(name.c_str(), c.dataSize);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(ShmemCreated(fresh));
    ShmemRelease(fresh);
  }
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
  ShmemRelease(nullptr);
}

TEST(ShmemWin32, ProcessesStartingTogetherGetOneCreatorAndDistinctSlots)
{
  ScopedChannelName ch;
  const int kProcs = 8;
  const std::string goName = "VadrikTestGo_" + ch.name, doneName = "VadrikTestDone_" + ch.name;
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, goName.c_str());
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, doneName.c_str());
  std::vector<HANDLE> children;
  for (int i = 0; i < kProcs; ++i)
  {
    HANDLE p = StartChild("claim " + ch.name + " " + goName + " " + doneName);
    ASSERT_NE(p, nullptr);
    children.push_back(p);
  }
  Sleep(300);  // let them all wait on the start event
  SetEvent(go);
  // Every child signals an event of its own once it has claimed.
  for (HANDLE p : children)
  {
    const std::string reported = doneName + "_" + std::to_string(GetProcessId(p));
    HANDLE e = nullptr;
    for (int t = 0; t < 6000 && !e; ++t)
    {
      e = OpenEventA(SYNCHRONIZE, FALSE, reported.c_str());
      if (!e) Sleep(5);
    }
    ASSERT_NE(e, nullptr);
    CloseHandle(e);
  }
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
  CloseHandle(go);
  CloseHandle(done);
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
