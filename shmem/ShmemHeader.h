// The channel's header as every platform writes and checks it: "SMEM" in
// bytes 0-3, the data size (unsigned 64-bit) in bytes 8-15.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace shmem_header {

inline uint32_t MagicWord()
{
  uint32_t m;
  std::memcpy(&m, "SMEM", 4);
  return m;
}

// The creator: the size first, the magic last, so that an opener in another
// process that sees the magic sees the size too.
inline void Publish(unsigned char* base, uint64_t dataSize)
{
  std::memcpy(base + 8, &dataSize, 8);
  __atomic_store_n(reinterpret_cast<uint32_t*>(base), MagicWord(), __ATOMIC_RELEASE);
}

// An opener: whether anything has been written to the magic yet.
inline bool MagicWritten(const unsigned char* base)
{
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(base), __ATOMIC_ACQUIRE) != 0;
}

// An opener: true when the header (null: none could be read) names this
// channel's data size; else writes the one line that says why not.
inline bool Check(const unsigned char* base, const char* name, uint64_t dataSize)
{
  if (!base || __atomic_load_n(reinterpret_cast<const uint32_t*>(base), __ATOMIC_ACQUIRE) != MagicWord())
  {
    std::fprintf(stderr, "shmem(\"%s\", %d) failed: invalid header\n", name, (int)dataSize);
    return false;
  }
  uint64_t found;
  std::memcpy(&found, base + 8, 8);
  if (found != dataSize)
  {
    std::fprintf(stderr, "shmem(\"%s\", %d) failed: size mismatch (found %d)\n", name, (int)dataSize, (int)found);
    return false;
  }
  return true;
}

// How long an opener waits for a creator in another process that has made
// the channel but not finished setting it up.
const int kSetupWaitMs = 200;

// An opener, once the whole channel is mapped at base: gives a creator that
// is still setting up at most waitMs, by the platform's monotonic
// milliseconds (nowMs) with a short pause between looks, to write the magic,
// then checks the header. True when the channel may be used; else the one
// line that says why not has been written.
inline bool Settle(const unsigned char* base, const char* name, uint64_t dataSize, uint64_t (*nowMs)(), void (*pause)(),
                   int waitMs = kSetupWaitMs)
{
  const uint64_t end = nowMs() + (uint64_t)waitMs;
  while (!MagicWritten(base) && nowMs() < end) pause();
  return Check(base, name, dataSize);
}

}  // namespace shmem_header
