// Reads the shared loudness block "VadrikNUBA" as a receiver does: opened
// read-only, never created, mapped as published (64-byte channel header,
// then 128 slots of {sample position, linear loudness}, then 128 flags).
#pragma once

#include "LoudnessBlock.h"
#include "Shmem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

class SharedBlockReader
{
public:
  explicit SharedBlockReader(const char* name = "VadrikNUBA")
  {
    char path[256] = "/";
    std::strncat(path, name, sizeof path - 2);
    const int fd = shm_open(path, O_RDONLY, 0);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && (size_t)st.st_size >= kMapSize)
    {
      void* p = mmap(nullptr, kMapSize, PROT_READ, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED) mMap = static_cast<const unsigned char*>(p);
    }
    close(fd);
    if (mMap && std::memcmp(mMap, "SMEM", 4) != 0)
    {
      munmap(const_cast<unsigned char*>(mMap), kMapSize);
      mMap = nullptr;
    }
  }
  ~SharedBlockReader()
  {
    if (mMap) munmap(const_cast<unsigned char*>(mMap), kMapSize);
  }
  SharedBlockReader(const SharedBlockReader&) = delete;
  SharedBlockReader& operator=(const SharedBlockReader&) = delete;

  bool IsOpen() const { return mMap != nullptr; }

  // A copy of slot i (relaxed: a slot written at the same time may mix two
  // publications, which a display does not mind).
  LoudnessSlot Slot(int i) const
  {
    LoudnessSlot s = {-1.0, 0.0};
    if (mMap && i >= 0 && i < kLoudnessSlotCount)
      std::memcpy(&s, mMap + kShmemHeaderSize + offsetof(LoudnessBlock, slots) + sizeof(LoudnessSlot) * (size_t)i,
                  sizeof s);
    return s;
  }
  bool Enabled(int i) const
  {
    return mMap && i >= 0 && i < kLoudnessSlotCount &&
           mMap[kShmemHeaderSize + offsetof(LoudnessBlock, enableFlags) + (size_t)i] != 0;
  }
  // The slot whose sample position equals position, or -1.
  int FindSlot(double position) const
  {
    for (int i = 0; i < kLoudnessSlotCount; ++i)
      if (Slot(i).samplePosition == position) return i;
    return -1;
  }

private:
  static constexpr size_t kMapSize = kShmemHeaderSize + sizeof(LoudnessBlock);
  const unsigned char* mMap = nullptr;
};
