// A named shared-memory channel: a 64-byte header ("SMEM", then the data
// size as an unsigned 64-bit integer at byte 8) followed by the data area.
// One source per platform implements it; each build links exactly one.
#pragma once

#include <cstdint>

struct Shmem;

enum { kShmemHeaderSize = 64 };

// Creates the channel `name` (bare, no prefix) with dataSize bytes after the
// header, or opens the existing one and checks its header and size. Returns
// null when the channel cannot be created, opened or mapped, or when an
// existing one does not match (then one line goes to standard error).
Shmem* ShmemOpen(const char* name, uint64_t dataSize);

// The data area (mapping + 64), or null for a null handle.
void* ShmemData(Shmem* handle);

// True when the open that returned this handle created the channel; false
// for a null handle. Exactly one open in a channel's lifetime creates it.
bool ShmemCreated(Shmem* handle);

// The bare name the channel was opened with, or null for a null handle.
const char* ShmemName(Shmem* handle);

// A lock that every process using the channel `name` shares, held for the
// short moment in which a user opens the channel and takes its place in it,
// so that two processes starting at once never take the same place. It is
// released when its holder dies. Waits at most about two seconds; null when
// it could not be had (the caller then goes on unguarded). Not for the audio
// thread.
struct ShmemLock;
ShmemLock* ShmemLockName(const char* name);
void ShmemUnlockName(ShmemLock* lock);  // accepts null

// Unmaps the channel and frees the handle; the channel itself stays for its
// other users. Accepts null.
void ShmemRelease(Shmem* handle);
