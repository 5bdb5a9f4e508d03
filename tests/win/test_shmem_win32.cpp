// The Win32 channel as processes of one log-on session see it; the cases
// every platform shares are in tests/unit/test_shmem.cpp. Child processes
// are this same program started again (see TestProcess.h).
#include "Shmem.h"
#include "TestChannel.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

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

}  // namespace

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

int main(int argc, char** argv)
{
  const int child = RunChildIfAsked(argc, argv);
  if (child >= 0) return child;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
