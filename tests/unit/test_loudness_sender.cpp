// The sender: slot claims, publishing, enable flags, teardown. Every test
// works on a channel of its own.
#include "TestChannel.h"
#include "TestChannelWatch.h"
#include "TestOwner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct SenderTest : ::testing::Test
{
  ScopedChannelName channel;
  TestOwner owner;

  std::unique_ptr<LoudnessSender> NewSender() { return std::make_unique<LoudnessSender>(owner, channel.c_str()); }
};

}  // namespace

TEST_F(SenderTest, FirstSenderCreatesTheTableAndTakesSlotZero)
{
  auto s = NewSender();
  ASSERT_TRUE(s->IsReady());
  EXPECT_TRUE(s->CreatedChannel());
  EXPECT_EQ(s->Slot(), 0);

  const unsigned char* mapping = (const unsigned char*)ShmemData(s->Channel()) - 64;
  const unsigned char header[16] = {0x53, 0x4D, 0x45, 0x4D, 0, 0, 0, 0, 0x80, 0x08, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(mapping, header, 16), 0);
  for (int i = 16; i < 64; ++i) ASSERT_EQ(mapping[i], 0) << i;

  LoudnessBlock* b = BlockOf(s.get());
  EXPECT_EQ(b->slots[0].samplePosition, 0.0);
  EXPECT_EQ(b->slots[0].linearLoudness, 0.0);
  for (int i = 1; i < kLoudnessSlotCount; ++i)
  {
    ASSERT_EQ(b->slots[i].samplePosition, -1.0);
    ASSERT_EQ(b->slots[i].linearLoudness, -1.0);
  }
  for (uint8_t f : b->enableFlags) ASSERT_EQ(f, 0);
}

TEST_F(SenderTest, LaterSendersTakeTheFirstFreeSlot)
{
  auto first = NewSender();
  auto second = NewSender();
  EXPECT_FALSE(second->CreatedChannel());
  EXPECT_EQ(second->Slot(), 1);
  LoudnessBlock* b = BlockOf(first.get());
  EXPECT_EQ(b->slots[1].samplePosition, 0.0);
  EXPECT_EQ(b->slots[1].linearLoudness, 0.0);

  // Only an exact -1.0 position is free: NaN is not, the loudness is not looked at.
  for (int i = 2; i < kLoudnessSlotCount; ++i) b->slots[i] = {5.0, 5.0};
  b->slots[2].samplePosition = std::numeric_limits<double>::quiet_NaN();
  b->slots[3] = {-1.0, 7.0};
  auto third = NewSender();
  EXPECT_EQ(third->Slot(), 3);
}

TEST_F(SenderTest, FullTableStartsAfreshAndKeepsTheFlags)
{
  // The table is filled by others (not live senders of this process).
  Shmem* raw = ShmemOpen(channel.c_str(), sizeof(LoudnessBlock));
  ASSERT_NE(raw, nullptr);
  LoudnessBlock* b = (LoudnessBlock*)ShmemData(raw);
  for (LoudnessSlot& s : b->slots) s = {3.0, 0.5};
  for (int i = 0; i < kLoudnessSlotCount; ++i) b->enableFlags[i] = (uint8_t)(i % 2);

  auto s = NewSender();
  EXPECT_EQ(s->Slot(), 0);
  EXPECT_EQ(b->slots[0].samplePosition, 0.0);
  EXPECT_EQ(b->slots[0].linearLoudness, 0.0);
  for (int i = 1; i < kLoudnessSlotCount; ++i)
  {
    ASSERT_EQ(b->slots[i].samplePosition, -1.0);
    ASSERT_EQ(b->enableFlags[i], i % 2);
  }
  ShmemRelease(raw);
}

TEST_F(SenderTest, NoSlotOfALiveSenderInThisProcessIsTakenTwice)
{
  auto a = NewSender();
  auto b = NewSender();
  // b's host gives no position: its slot reads free in the block.
  b->PublishLoudness(-20.0, -1.0);
  auto c = NewSender();
  EXPECT_NE(c->Slot(), b->Slot());
  EXPECT_NE(c->Slot(), a->Slot());
}

TEST_F(SenderTest, ASenderOfARemovedChannelLeavesItsSuccessorsSlotsAlone)
{
  auto old = NewSender();
  // Someone removes the channel's name while it is in use, and the next
  // instance makes the channel anew: the two senders hold slot 0 of two
  // different objects.
  RemoveChannel(channel.name);
  auto renewed = NewSender();
  if (!renewed->CreatedChannel()) GTEST_SKIP() << "a channel's name cannot be removed while it is held here";
  ASSERT_EQ(renewed->Slot(), old->Slot());
  renewed->PublishLoudness(-20.0, -1.0);  // no position from its host: its slot reads free
  old.reset();
  auto next = NewSender();
  EXPECT_NE(next->Slot(), renewed->Slot());
}

TEST_F(SenderTest, PublishWritesPositionAndLinearLoudness)
{
  auto s = NewSender();
  LoudnessSlot& slot = BlockOf(s.get())->slots[s->Slot()];
  const double inf = std::numeric_limits<double>::infinity();
  struct Case
  {
    double loudness, position, expected;
  } cases[] = {
    {-20.0, 4096.0, std::exp(-20.0 * 0.1151292546497)},
    {0.0, 0.0, 1.0},
    {-inf, -1.0, 0.0},
    {-23.0, 1e9, std::exp(-23.0 * 0.1151292546497)},
  };
  for (const Case& c : cases)
  {
    s->PublishLoudness(c.loudness, c.position);
    EXPECT_EQ(slot.samplePosition, c.position);
    EXPECT_EQ(slot.linearLoudness, c.expected);
  }
  // The factor is the 13-digit constant, not a full-precision ln(10)/20.
  s->PublishLoudness(-20.0, 0.0);
  EXPECT_GT(slot.linearLoudness, 0.1);
  EXPECT_NEAR(slot.linearLoudness - 0.1, 4.6e-15, 0.5e-15);

  s->PublishLoudness(std::numeric_limits<double>::quiet_NaN(), 8.0);
  EXPECT_TRUE(std::isnan(slot.linearLoudness));
}

TEST_F(SenderTest, APublishThatMeetsAnotherInProgressDropsItsValues)
{
  auto s = NewSender();
  LoudnessSlot& slot = BlockOf(s.get())->slots[s->Slot()];
  owner.Lock();  // the first publish will wait here, busy
  std::thread first([&] { s->PublishLoudness(0.0, 111.0); });
  while (!s->IsPublishing()) std::this_thread::yield();
  s->PublishLoudness(-20.0, 222.0);  // returns at once, writes nothing
  EXPECT_EQ(slot.samplePosition, 0.0);
  owner.Unlock();
  first.join();
  EXPECT_EQ(slot.samplePosition, 111.0);
  EXPECT_EQ(slot.linearLoudness, 1.0);
  EXPECT_FALSE(s->IsPublishing());
}

TEST_F(SenderTest, EnableLeavesOnlyTheLastSenderFlagged)
{
  auto a = NewSender();
  auto b = NewSender();
  LoudnessBlock* blk = BlockOf(a.get());
  a->SetTransmitEnabled(true);
  b->SetTransmitEnabled(true);
  for (int i = 0; i < kLoudnessSlotCount; ++i) EXPECT_EQ(blk->enableFlags[i], i == b->Slot() ? 1 : 0);
  a->SetTransmitEnabled(false);
  for (uint8_t f : blk->enableFlags) EXPECT_EQ(f, 0);

  // A claim leaves the flag of the slot's previous holder in place.
  blk->enableFlags[2] = 1;
  auto c = NewSender();
  ASSERT_EQ(c->Slot(), 2);
  EXPECT_EQ(blk->enableFlags[2], 1);
}

// A receiver polling the flags sees each one only at a value it had before
// or will have after the call: a transmitting instance told again and again
// that it transmits never reads switched off.
TEST_F(SenderTest, AReaderNeverSeesTheInstancesOwnFlagPassThroughZero)
{
  auto other = NewSender();
  auto s = NewSender();
  LoudnessBlock* blk = BlockOf(s.get());
  other->SetTransmitEnabled(true);
  s->SetTransmitEnabled(true);
  const volatile uint8_t* own = &blk->enableFlags[s->Slot()];
  std::vector<uint8_t> seen = ByteAfterEachWrite(blk->enableFlags, sizeof blk->enableFlags, own,
                                                 [&] { s->SetTransmitEnabled(true); });
  if (seen.empty()) GTEST_SKIP() << "writes cannot be stepped through on this processor";
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], 1) << "after write " << i;

  // Switched on from off, it goes to 1 once and stays there.
  s->SetTransmitEnabled(false);
  seen = ByteAfterEachWrite(blk->enableFlags, sizeof blk->enableFlags, own, [&] { s->SetTransmitEnabled(true); });
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 1);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "back to 0 after 1";
  for (int i = 0; i < kLoudnessSlotCount; ++i) EXPECT_EQ(blk->enableFlags[i], i == s->Slot() ? 1 : 0);
}

// A full table gives slot 0 to a second sender of this process. The later
// one's end leaves the slot, its position and its flag to the earlier one.
TEST_F(SenderTest, ASlotSharedInThisProcessStaysWithItsLastHolder)
{
  std::vector<std::unique_ptr<LoudnessSender>> all;
  for (int i = 0; i < kLoudnessSlotCount; ++i) all.push_back(NewSender());
  LoudnessSender& first = *all[0];
  ASSERT_EQ(first.Slot(), 0);
  first.SetTransmitEnabled(true);
  auto extra = NewSender();
  ASSERT_EQ(extra->Slot(), 0);
  first.PublishLoudness(-20.0, 4800.0);
  extra.reset();
  LoudnessBlock* blk = BlockOf(all[1].get());
  EXPECT_EQ(blk->slots[0].samplePosition, 4800.0);
  EXPECT_EQ(blk->enableFlags[0], 1);
  // Its last holder frees it.
  all[0].reset();
  EXPECT_EQ(blk->slots[0].samplePosition, -1.0);
  EXPECT_EQ(blk->enableFlags[0], 0);
}

TEST_F(SenderTest, TeardownFreesTheSlotAndItsFlagButNotTheChannel)
{
  auto keeper = NewSender();
  auto s = NewSender();
  LoudnessBlock* blk = BlockOf(keeper.get());
  const int slot = s->Slot();
  s->SetTransmitEnabled(true);
  s->PublishLoudness(-10.0, 48000.0);
  s.reset();
  EXPECT_EQ(blk->slots[slot].samplePosition, -1.0);
  EXPECT_EQ(blk->slots[slot].linearLoudness, -1.0);
  EXPECT_EQ(blk->enableFlags[slot], 0);
  EXPECT_TRUE(ChannelExists(channel.name));
  auto again = NewSender();
  EXPECT_EQ(again->Slot(), slot);
}

TEST(SenderWithoutChannel, StaysNotReadyAndDoesNothing)
{
  TestOwner owner;
  // A name every system refuses: no channel can be made.
  LoudnessSender s(owner, "no/such\\channel");
  EXPECT_FALSE(s.IsReady());
  EXPECT_EQ(s.Slot(), -1);
  EXPECT_EQ(s.Channel(), nullptr);
  s.PublishLoudness(-20.0, 0.0);
  s.SetTransmitEnabled(true);
}
