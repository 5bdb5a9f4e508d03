// A named shared-memory channel: a 64-byte header ("SMEM", then the data
// size as an unsigned 64-bit integer at byte 8) followed by the data area.
// One source per platform implements it; each build links exactly one.
#pragma once

#include <cstdint>

struct Shmem;
struct ShmemLock;

enum { kShmemHeaderSize = 64 };

// [host thread] not for the audio thread: creates the channel `name` (bare,
// no prefix) with dataSize bytes after the header, or opens the existing one
// and checks its header and size.
// - The creator calls setUp (when not null) on the zeroed data area before
//   it writes the header: no other user sees the channel before that.
// - The channel's claim lock, which every process using the channel shares
//   and which no other user can take, is held while an opener checks the
//   channel (Windows: while any open runs). A POSIX creator tries it once
//   when it has made the object, and when another holds it, waits for it
//   after writing the header and before it looks whether the name still
//   names its object. With claimLock not null
//   the lock is handed to the caller, who takes its place in the channel
//   under it and then gives it back with ShmemUnlock, on the thread that
//   called ShmemOpen; *claimLock is null when the lock could not be had (the
//   caller goes on unguarded: a line on standard error said why, except after
//   a holder that outlasted an earlier wait of this process, whose wait's line
//   said it once for the process). The lock is released when its holder dies.
//   Waiting for it takes at most two seconds by the monotonic clock, and no
//   time while a holder that outlasted an earlier wait of this process keeps
//   it without a break.
// - An existing object whose content is refused (header, size, too short)
//   and that this user owns is removed while the lock is held and its header
//   is still refused, and the call tries again; without the lock it is left
//   in place. An object that cannot be opened, examined or mapped, one of
//   another user or open to other users, and anything that is not a
//   shared-memory object are refused and left in place.
// Returns null when the channel cannot be had: each refusal writes one line
// to standard error.
Shmem* ShmemOpen(const char* name, uint64_t dataSize, void (*setUp)(void* data) = nullptr,
                 ShmemLock** claimLock = nullptr);

// [host thread] gives back the claim lock that ShmemOpen handed over.
// Accepts null.
void ShmemUnlock(ShmemLock* lock);

// [any thread] the data area (mapping + 64), or null for a null handle.
void* ShmemData(Shmem* handle);

// [any thread] true when the open that returned this handle created the channel; false
// for a null handle. Exactly one open in a channel's lifetime creates it.
bool ShmemCreated(Shmem* handle);

// [any thread] the bare name the channel was opened with, or null for a null handle.
const char* ShmemName(Shmem* handle);

// [any thread] tells apart the system objects behind handles, or null for a null handle:
// two handles of one process give equal texts exactly when they map the same
// object, for as long as both stay open, even when the name has been removed
// and made anew in between. POSIX: the object's device and inode, or where
// the system gives none (macOS) the virtual-memory object behind the
// mapping. Windows: the mapping's name, since a named mapping cannot be
// removed or replaced while any handle to it is open.
const char* ShmemIdentity(Shmem* handle);

// [host thread] unmaps the channel and frees the handle; the channel itself stays for its
// other users. Accepts null.
void ShmemRelease(Shmem* handle);
