// Channel names of the tests' own, so tests never meet each other or a
// receiver on the same machine, and removal of what they made.
#pragma once

#include <string>

// A name no other test or process uses ("VadrikTest_<pid>_<n>").
std::string UniqueChannelName();

// The system object's name was removed (POSIX) when this returns; does
// nothing where objects vanish with their last holder.
void RemoveChannel(const std::string& name);

// Whether a channel outlives the processes that held it (POSIX: until its
// name is removed), or ends with its last holder (Windows).
extern const bool kChannelOutlivesItsProcesses;

// Whether a channel of that name exists now.
bool ChannelExists(const std::string& name);

// Sets this process's TMPDIR.
void UseTmpdir(const std::string& dir);

struct ScopedChannelName
{
  std::string name = UniqueChannelName();
  ScopedChannelName() { RemoveChannel(name); }
  ~ScopedChannelName() { RemoveChannel(name); }
  const char* c_str() const { return name.c_str(); }
};
