// The product's shared block as the tests of the shipped modules see it: a
// block of their own, since POSIX test programs run in a shared-memory
// namespace of their own (PrivateShm.h) and Windows ones in the test run's
// own wine prefix, where the tests that use it hold one ctest resource lock.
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

private:
  HANDLE mHandle = nullptr;
  void* mView = nullptr;

#else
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
inline int FindSlotAt(const LoudnessBlock* block, double position, double* loudness = nullptr)
{
  if (!block) return -1;
  for (int i = 0; i < kLoudnessSlotCount; ++i)
  {
    if (block->slots[i].samplePosition != position) continue;
    if (loudness) *loudness = block->slots[i].linearLoudness;
    return i;
  }
  return -1;
}

// Feeds one block and answers the slot that holds the position it was given
// (-1: none). `feed` processes the block and returns that position.
template <class Feed>
int FeedAndFindSlot(const LoudnessBlock* block, Feed feed, double* loudness = nullptr)
{
  return FindSlotAt(block, feed(), loudness);
}
