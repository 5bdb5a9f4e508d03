#include "LoudnessSender.h"

#include "LoudnessBlock.h"
#include "Shmem.h"

#include "IPlugBase.h"

#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

namespace {

// Holders of each slot among the live senders of this process, per channel
// object (not per name: a name removed and made anew while senders live
// names another object, whose slots are another matter). The block itself
// cannot tell a free slot from one whose host gives no position (both read
// -1.0), and a full table gives one slot to two senders, so within one
// process this record keeps instances apart and frees a slot only with its
// last holder.
struct HeldSlots
{
  std::mutex lock;
  std::map<std::string, std::array<uint32_t, kLoudnessSlotCount>> held;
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

// The creator's table, set up before anyone else can see the block: every
// slot free but the creator's own, slot 0.
void SetUpTable(void* data)
{
  LoudnessBlock* block = (LoudnessBlock*)data;
  ResetTable(block);
  block->slots[0] = {0.0, 0.0};
}

}  // namespace

LoudnessSender::LoudnessSender(IPlugBase& o, const char* channelName) : owner(o)
{
  ScopedLock lock(owner.Mutex());
  slot = -1;
  // Other processes may be starting instances at this very moment: the
  // creator sets the table up before the block can be seen, and the others
  // claim under the channel's lock, so that no two take one slot.
  ShmemLock* claimLock = nullptr;
  channel = ShmemOpen(channelName, sizeof(LoudnessBlock), SetUpTable, &claimLock);
  LoudnessBlock* block = Block();
  if (block) ClaimSlot(block, ShmemCreated(channel));
  ShmemUnlock(claimLock);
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
      HeldSlots& h = Held();
      std::lock_guard<std::mutex> g(h.lock);
      auto it = h.held.find(ShmemIdentity(channel));
      // Another sender of this process that shares the slot keeps it, and
      // its flag, as they are.
      if (it == h.held.end() || it->second[(size_t)slot] <= 1)
      {
        block->slots[slot] = {-1.0, -1.0};
        block->enableFlags[slot] = 0;
      }
      if (it != h.held.end())
      {
        if (it->second[(size_t)slot] > 0) --it->second[(size_t)slot];
        bool any = false;
        for (uint32_t n : it->second) any = any || n != 0;
        if (!any) h.held.erase(it);
      }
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
  auto inserted = h.held.emplace(ShmemIdentity(channel), std::array<uint32_t, kLoudnessSlotCount>{});
  std::array<uint32_t, kLoudnessSlotCount>& held = inserted.first->second;

  if (created)
    slot = 0;  // the table was set up with it
  else
  {
    for (int i = 0; i < kLoudnessSlotCount; ++i)
    {
      if (block->slots[i].samplePosition == -1.0 && held[(size_t)i] == 0)
      {
        slot = i;
        break;
      }
    }
  }
  if (slot < 0)
  {
    // No free slot left: start the table afresh. The flags stay as they
    // are. Holders of other slots mark them taken again with their next
    // publish. When this process holds every slot, slot 0 gets a second
    // holder.
    ResetTable(block);
    slot = 0;
    for (int i = 0; i < kLoudnessSlotCount; ++i)
      if (held[(size_t)i] == 0)
      {
        slot = i;
        break;
      }
  }
  block->slots[slot] = {0.0, 0.0};
  ++held[(size_t)slot];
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
  // Each flag is written once, with its final value: a receiver polling the
  // block never sees this slot's flag pass through 0 on the way.
  volatile uint8_t* flags = block->enableFlags;
  for (int i = 0; i < kLoudnessSlotCount; ++i) flags[i] = i == slot ? (enabled ? 1 : 0) : 0;
}

bool LoudnessSender::CreatedChannel() const { return ShmemCreated(channel); }

LoudnessBlock* LoudnessSender::Block() const { return (LoudnessBlock*)ShmemData(channel); }
