// The product's shared block as the tests of the shipped modules meet it.
// Those modules publish into the product's block, where other users of this
// machine (a host running the plug-in, another test run) may hold slots and
// enable flags at any moment; a user whose host gives no position even
// shares its slot with the next instance. So these tests find their
// instance's slot only by a sample position they fed, never by its index,
// and put back every enable flag they found.
#pragma once

#include "LoudnessBlock.h"
#include "PlugIdentity.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The platform's way to map the block; the rest of this header is common.
#ifdef _WIN32
#include <windows.h>

class ProductBlock
{
public:
  // Maps the product's block read-write when it exists; never creates it.
  ProductBlock()
  {
    mHandle = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Local\\" LOUDNESS_CHANNEL);
    if (!mHandle) return;
    mView = MapViewOfFile(mHandle, FILE_MAP_ALL_ACCESS, 0, 0, kMapSize);
    if (mView && std::memcmp(mView, "SMEM", 4) != 0)
    {
      UnmapViewOfFile(mView);
      mView = nullptr;
    }
  }
  ~ProductBlock()
  {
    if (mView) UnmapViewOfFile(mView);
    if (mHandle) CloseHandle(mHandle);
  }
  // Where objects vanish with their last holder there is nothing to remove.
  static void Remove() {}

private:
  HANDLE mHandle = nullptr;
  void* mView = nullptr;

#else
#include "TestChannel.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

class ProductBlock
{
public:
  // Maps the product's block read-write when it exists; never creates it.
  ProductBlock()
  {
    const int fd = shm_open("/" LOUDNESS_CHANNEL, O_RDWR, 0);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && (size_t)st.st_size >= kMapSize)
    {
      void* p = mmap(nullptr, kMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED) mView = p;
    }
    close(fd);
    if (mView && std::memcmp(mView, "SMEM", 4) != 0)
    {
      munmap(mView, kMapSize);
      mView = nullptr;
    }
  }
  ~ProductBlock()
  {
    if (mView) munmap(mView, kMapSize);
  }
  // Removes the block's name (and its claim lock) from the system.
  static void Remove() { RemoveChannel(LOUDNESS_CHANNEL); }

private:
  void* mView = nullptr;
#endif

public:
  ProductBlock(const ProductBlock&) = delete;
  ProductBlock& operator=(const ProductBlock&) = delete;

  // The data area, or null when the block is not there.
  LoudnessBlock* Get() const { return mView ? (LoudnessBlock*)((unsigned char*)mView + 64) : nullptr; }

private:
  static constexpr size_t kMapSize = 64 + sizeof(LoudnessBlock);
};

// The slot that holds `position`, or -1; its loudness goes to *loudness.
// Another user may write the same slot at any moment: the position is read
// again after the loudness, so a slot changed in between does not count.
inline int FindSlotAt(const LoudnessBlock* block, double position, double* loudness = nullptr)
{
  if (!block) return -1;
  for (int i = 0; i < kLoudnessSlotCount; ++i)
  {
    const volatile LoudnessSlot& s = block->slots[i];
    if (s.samplePosition != position) continue;
    const double l = s.linearLoudness;
    if (s.samplePosition != position) continue;
    if (loudness) *loudness = l;
    return i;
  }
  return -1;
}

// Feeds blocks until one of them is seen in a slot, and answers that slot
// (-1 when none is seen in 100 blocks). `feed` processes one block and
// returns the position it gave it. A user whose host gives no position and
// that shares the instance's slot overwrites it with -1.0 from time to time,
// so one look right after a block may miss it.
template <class Feed>
int FeedUntilSeen(const LoudnessBlock* block, Feed feed, double* loudness = nullptr)
{
  for (int tries = 0; tries < 100; ++tries)
  {
    const int slot = FindSlotAt(block, feed(), loudness);
    if (slot >= 0) return slot;
  }
  return -1;
}

// Notes the enable flags a test finds and writes them back when it ends, so
// the flags of other users come back even where the test switched its own
// instance (which clears every flag, by design). Removes the block when the
// test made it.
class ProductBlockGuard
{
public:
  ProductBlockGuard()
  {
    ProductBlock b;
    mExisted = b.Get() != nullptr;
    if (mExisted) std::memcpy(mFlags, b.Get()->enableFlags, sizeof mFlags);
  }
  ~ProductBlockGuard()
  {
    {
      ProductBlock b;
      if (b.Get()) std::memcpy(b.Get()->enableFlags, mFlags, sizeof mFlags);
    }
    if (!mExisted) ProductBlock::Remove();
  }
  ProductBlockGuard(const ProductBlockGuard&) = delete;
  ProductBlockGuard& operator=(const ProductBlockGuard&) = delete;

  // Whether flag i was set when the test began.
  bool FoundEnabled(int i) const { return mFlags[i] != 0; }

private:
  bool mExisted = false;
  uint8_t mFlags[kLoudnessSlotCount] = {};
};
