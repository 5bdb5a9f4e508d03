// A named shared-memory channel: a 64-byte header ("SMEM", then the data
// size as an unsigned 64-bit integer at byte 8) followed by the data area.
// One source per platform implements it; each build links exactly one.
#pragma once

#include <cstdint>

struct Shmem;

enum { kShmemHeaderSize = 64 };

// [host thread] not for the audio thread: creates the channel `name` (bare, no prefix) with dataSize bytes after the
// header, or opens the existing one and checks its header and size. An
// existing channel that does not match and that this call may remove (POSIX:
// this user's own) is removed, and the call tries once more to create or
// open. Returns null when the channel cannot be created, opened or mapped,
// or is refused: each refusal writes one line to standard error. On POSIX an
// object of another user, or one open to other users, is refused and left
// in place.
Shmem* ShmemOpen(const char* name, uint64_t dataSize);

// [any thread] the data area (mapping + 64), or null for a null handle.
void* ShmemData(Shmem* handle);

// [any thread] true when the open that returned this handle created the channel; false
// for a null handle. Exactly one open in a channel's lifetime creates it.
bool ShmemCreated(Shmem* handle);

// [any thread] the bare name the channel was opened with, or null for a null handle.
const char* ShmemName(Shmem* handle);

// [any thread] tells apart the system objects behind handles, or null for a null handle:
// two handles give equal texts exactly when they map the same object, for
// as long as both stay open, even when the name has been removed and made
// anew in between. POSIX: the object's device and inode. Windows: the
// mapping's name, since a named mapping cannot be removed or replaced while
// any handle to it is open.
const char* ShmemIdentity(Shmem* handle);

// [host thread] not for the audio thread: a lock that every process using the channel `name` shares, held for the
// short moment in which a user opens the channel and takes its place in it,
// so that two processes starting at once never take the same place. It is
// released when its holder dies. Waits at most two seconds by the monotonic
// clock, and not at all while a holder that outlasted an earlier wait of
// this process still keeps it. Null, with one line on standard error, when
// it could not be had (the caller then goes on unguarded); POSIX also
// refuses a lock file that is not this user's own regular file.
struct ShmemLock;
ShmemLock* ShmemLockName(const char* name);
void ShmemUnlockName(ShmemLock* lock);  // accepts null

// [host thread] unmaps the channel and frees the handle; the channel itself stays for its
// other users. Accepts null.
void ShmemRelease(Shmem* handle);
