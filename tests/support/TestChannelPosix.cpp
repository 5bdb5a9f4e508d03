#include "TestChannel.h"

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

const bool kChannelOutlivesItsProcesses = true;

std::string UniqueChannelName()
{
  static std::atomic<int> counter{0};
  return "VadrikTest_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

std::string ClaimLockPath(const std::string& name)
{
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "." + std::to_string(getuid()) + ".lock";
}

void RemoveChannel(const std::string& name)
{
  shm_unlink(("/" + name).c_str());
  // The channel's claim lock file, which the channel leaves in place.
  unlink(ClaimLockPath(name).c_str());
}

bool ChannelExists(const std::string& name)
{
  int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}
