// Layout of the shared loudness block: after the channel's 64-byte header,
// 128 slots of {sample position, linear loudness} and 128 enable flags.
#pragma once

#include <cstddef>
#include <cstdint>

enum
{
  kLoudnessSlotCount = 128,
};

struct LoudnessSlot
{
  double samplePosition;  // -1.0: no position from the host, or a free slot
  double linearLoudness;  // exp(L * 0.1151292546497), L in LUFS
};

struct LoudnessBlock
{
  LoudnessSlot slots[kLoudnessSlotCount];
  uint8_t enableFlags[kLoudnessSlotCount];
};

static_assert(sizeof(LoudnessSlot) == 16, "a slot is two 64-bit floats");
static_assert(offsetof(LoudnessSlot, linearLoudness) == 8, "slot layout");
static_assert(offsetof(LoudnessBlock, enableFlags) == 2048, "flags follow the 128 slots");
static_assert(sizeof(LoudnessBlock) == 2176, "the data area is 2176 bytes");

// ln(10) / 20 to 13 digits: the receiver expects exactly this factor.
constexpr double kLinearLoudnessFactor = 0.1151292546497;
