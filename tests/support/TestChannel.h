// Channel names of the tests' own, so tests never meet each other or a
// receiver on the same machine, and removal of what they made.
#pragma once

#include <cstdint>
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

// Keeps open, while it lives, what the system records beside the channel's
// claim lock (Windows: the mapping that holds its holder's stamp), as any
// process that reads it may; nothing on POSIX, where the system keeps it
// with the lock itself.
class ClaimRecordReader
{
public:
  explicit ClaimRecordReader(const std::string& name);
  ~ClaimRecordReader();
  ClaimRecordReader(const ClaimRecordReader&) = delete;
  ClaimRecordReader& operator=(const ClaimRecordReader&) = delete;

private:
  intptr_t handle = 0;
};

struct ScopedChannelName
{
  std::string name = UniqueChannelName();
  ScopedChannelName() { RemoveChannel(name); }
  ~ScopedChannelName() { RemoveChannel(name); }
  const char* c_str() const { return name.c_str(); }
};
