#include "LoudnessSender.h"

#include "LoudnessBlock.h"
#include "Shmem.h"

#include "IPlugBase.h"

#include <bitset>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

namespace {

// Slots held by live senders of this process, per channel object (not per
// name: a name removed and made anew while senders live names another
// object, whose slots are another matter). The block itself cannot tell a
// free slot from one whose host gives no position (both read -1.0), so
// within one process this record keeps two instances apart.
struct HeldSlots
{
  std::mutex lock;
  std::map<std::string, std::bitset<kLoudnessSlotCount>> held;
};

// Never destroyed: a sender may be destroyed by an exit handler that runs
// after the process's statics are gone (a host's static holder, registered
// before the first instance was made).
HeldSlots& Held()
{
  static HeldSlots* h = new HeldSlots;
  return *h;
}

void ResetTable(LoudnessBlock* block)
{
  for (LoudnessSlot& s : block->slots) s = {-1.0, -1.0};
}

}  // namespace

LoudnessSender::LoudnessSender(IPlugBase& o, const char* channelName) : owner(o)
{
  ScopedLock lock(owner.Mutex());
  slot = -1;
  // Other processes may be starting instances at this very moment: the
  // open and the claim run under the channel's lock, so that the creator
  // sets the table up before anyone claims and no two take one slot.
  ShmemLock* claimLock = ShmemLockName(channelName);
  channel = ShmemOpen(channelName, sizeof(LoudnessBlock));
  LoudnessBlock* block = Block();
  if (block) ClaimSlot(block, ShmemCreated(channel));
  ShmemUnlockName(claimLock);
  if (!block) return;  // no channel: stay not ready
  ready = 1;
}

LoudnessSender::~LoudnessSender()
{
  ScopedLock lock(owner.Mutex());
  if (LoudnessBlock* block = Block())
  {
    if (ready)
    {
      block->slots[slot] = {-1.0, -1.0};
      block->enableFlags[slot] = 0;
      HeldSlots& h = Held();
      std::lock_guard<std::mutex> g(h.lock);
      auto it = h.held.find(ShmemIdentity(channel));
      if (it != h.held.end() && it->second.reset((size_t)slot).none()) h.held.erase(it);
    }
  }
  ready = 0;
  ShmemRelease(channel);
  channel = nullptr;
}

void LoudnessSender::ClaimSlot(LoudnessBlock* block, bool created)
{
  HeldSlots& h = Held();
  std::lock_guard<std::mutex> g(h.lock);
  std::bitset<kLoudnessSlotCount>& held = h.held[ShmemIdentity(channel)];

  if (!created)
  {
    for (int i = 0; i < kLoudnessSlotCount; ++i)
    {
      if (block->slots[i].samplePosition == -1.0 && !held[(size_t)i])
      {
        slot = i;
        break;
      }
    }
  }
  if (slot < 0)
  {
    // A new table, or no free slot left: start the table afresh. The flags
    // stay as they are. Holders of other slots mark them taken again with
    // their next publish.
    ResetTable(block);
    slot = 0;
    if (!created)
      for (int i = 0; i < kLoudnessSlotCount; ++i)
        if (!held[(size_t)i])
        {
          slot = i;
          break;
        }
  }
  block->slots[slot] = {0.0, 0.0};
  held.set((size_t)slot);
}

void LoudnessSender::PublishLoudness(double loudness, double samplePosition)
{
  if (!ready) return;
  int32_t idle = 0;
  if (!busy.compare_exchange_strong(idle, 2, std::memory_order_acquire)) return;
  owner.Lock();
  LoudnessSlot& s = Block()->slots[slot];
  s.samplePosition = samplePosition;
  s.linearLoudness = std::exp(loudness * kLinearLoudnessFactor);
  owner.Unlock();
  busy.store(0, std::memory_order_release);
}

void LoudnessSender::SetTransmitEnabled(bool enabled)
{
  ScopedLock lock(owner.Mutex());
  LoudnessBlock* block = ready ? Block() : nullptr;
  if (!block) return;
  for (uint8_t& f : block->enableFlags) f = 0;
  block->enableFlags[slot] = enabled ? 1 : 0;
}

bool LoudnessSender::CreatedChannel() const { return ShmemCreated(channel); }

LoudnessBlock* LoudnessSender::Block() const { return (LoudnessBlock*)ShmemData(channel); }
