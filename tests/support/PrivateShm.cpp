#include "PrivateShm.h"

#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kShm[] = "/dev/shm";
const char kTmp[] = "/dev/shm/tmp";

bool WriteText(const char* path, const std::string& text)
{
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
  close(fd);
  return ok;
}

std::string Why(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

// A user namespace that maps this process's user and group ids to
// themselves, with a mount namespace of its own; "" or why not.
std::string EnterUserNamespace()
{
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return Why("user namespace");
  // Groups cannot be set in a namespace whose gid map its user wrote.
  if (!WriteText("/proc/self/setgroups", "deny")) return Why("user namespace's setgroups");
  if (!WriteText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1"))
    return Why("user namespace's uid map");
  if (!WriteText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
    return Why("user namespace's gid map");
  return "";
}

// The capabilities the user namespace gave, which the user had not.
std::string DropCapabilities()
{
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capset, &header, none) != 0) return Why("dropping the namespace's capabilities");
  return "";
}

std::string Enter()
{
  bool throughUser = false;
  if (unshare(CLONE_NEWNS) != 0)
  {
    const std::string direct = Why("mount namespace");
    const std::string user = EnterUserNamespace();
    if (!user.empty()) return direct + "; " + user;
    throughUser = true;
  }
  // The mounts below stay inside: nothing propagates back to the machine.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Why("making the mounts private");
  if (mount("vadrik-test-shm", kShm, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
    return Why("a tmpfs on /dev/shm");
  if (mkdir(kTmp, 0700) != 0) return Why("a TMPDIR on it");
  setenv("TMPDIR", kTmp, 1);
  return throughUser ? DropCapabilities() : "";
}

}  // namespace

namespace {
bool gEntered = false;
}

const char* EnterPrivateShm()
{
  static const std::string refusal = Enter();
  static const std::string line = "no shared-memory namespace of its own (" + refusal + ")";
  gEntered = refusal.empty();
  return gEntered ? nullptr : line.c_str();
}

bool InPrivateShm() { return gEntered; }
