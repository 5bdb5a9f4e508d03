// One instance's writer into the shared loudness block: claims a slot when it
// is made, writes the loudness once per block and sets the enable flags.
#pragma once

#include <atomic>
#include <cstdint>

class IPlugBase;
struct Shmem;
struct LoudnessBlock;

class LoudnessSender
{
public:
  // [host thread] inside the format's creation lock: opens the channel and
  // claims a slot under the owner's mutex. Without a channel the sender stays
  // not ready and every other call does nothing.
  LoudnessSender(IPlugBase& owner, const char* channelName);
  // [host thread] not processing: frees the slot and clears its enable flag
  // unless another sender of this process still holds that slot, and unmaps
  // the channel (which stays for the other instances).
  ~LoudnessSender();
  LoudnessSender(const LoudnessSender&) = delete;
  LoudnessSender& operator=(const LoudnessSender&) = delete;

  // [audio thread] once per block; never waits beyond the owner's mutex.
  // Writes {samplePosition, exp(loudness * 0.1151292546497)} into the slot.
  // A publish that meets another one in progress drops its values.
  void PublishLoudness(double loudness, double samplePosition);

  // [any thread] the thread of the parameter change, with the owner's mutex
  // held: writes 0 into the 127 other enable flags and `enabled` into this
  // slot's, each flag once.
  void SetTransmitEnabled(bool enabled);

  bool IsReady() const { return ready != 0; }
  bool IsPublishing() const { return busy.load() != 0; }
  int Slot() const { return slot; }
  Shmem* Channel() const { return channel; }
  bool CreatedChannel() const;

private:
  void ClaimSlot(LoudnessBlock* block, bool created);
  LoudnessBlock* Block() const;

  IPlugBase& owner;
  std::atomic<int32_t> busy{0};  // 2 while a publish writes
  uint8_t ready = 0;
  int32_t slot = -1;
  Shmem* channel = nullptr;
};
