#include "TestChannel.h"

#include <windows.h>

#include <atomic>

const bool kChannelOutlivesItsProcesses = false;

std::string UniqueChannelName()
{
  static std::atomic<int> counter{0};
  return "VadrikTest_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(counter++);
}

// A mapping vanishes with its last holder: nothing to remove.
void RemoveChannel(const std::string&) {}

bool ChannelExists(const std::string& name)
{
  HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, ("Local\\" + name).c_str());
  if (!h) return false;
  CloseHandle(h);
  return true;
}
