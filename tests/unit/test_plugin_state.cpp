// The plug-in class: identity, parameter, state chunk, preset, flags, meter.
#include "TestChannel.h"
#include "TestPlug.h"

#include "PlugIdentity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// A fresh PluginTest is built for each test, so the guard is constructed before every test body
// and destroyed after it.
class PluginTest : public ::testing::Test
{
protected:
  PlugChannelGuard guard;
};

// Copies the chunk's Size() bytes from Data() into a vector, so chunks can be compared with
// EXPECT_EQ and printed byte by byte on failure.
std::vector<unsigned char> Bytes(const StateChunk& c) { return {c.Data(), c.Data() + c.Size()}; }

// Builds a StateChunk holding exactly the given bytes, for the read cases and for the prefix that
// WriteState must keep.
StateChunk Chunk(const std::vector<unsigned char>& bytes)
{
  StateChunk c;
  c.PutBytes(bytes.data(), (int)bytes.size());
  return c;
}

std::vector<unsigned char> Count(int32_t n)
{
  std::vector<unsigned char> b(4);
  std::memcpy(b.data(), &n, 4);
  return b;
}

std::vector<unsigned char> Value(double v)
{
  std::vector<unsigned char> b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

// Joins the parts in order; Cat({Count(1), Value(0.0)}) is the 12-byte layout of a one-parameter
// state.
std::vector<unsigned char> Cat(std::initializer_list<std::vector<unsigned char>> parts)
{
  std::vector<unsigned char> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Used both as an input value and as the ReadCase marker for an expected NaN, which EXPECT_EQ
// could never match.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST_F(PluginTest, NewInstanceHasIdentityParameterAndDefaultPreset)
{
  auto plug = std::make_unique<TestPlug>();
  EXPECT_STREQ(plug->GetEffectName(), "VadrikNUBA_Send");
  EXPECT_STREQ(plug->GetMfrName(), "Vadrik");
  EXPECT_STREQ(plug->GetProductName(), "");
  EXPECT_EQ(plug->GetEffectVersion(false), 0x10100);
  EXPECT_EQ((uint32_t)plug->GetUniqueID(), 0x4E755361u);  // 'NuSa'
  EXPECT_EQ((uint32_t)plug->GetMfrID(), 0x5664526Bu);     // 'VdRk'
  EXPECT_TRUE(plug->LegalIO(1, 1));
  EXPECT_TRUE(plug->LegalIO(2, 2));
  EXPECT_FALSE(plug->LegalIO(1, 2));
  EXPECT_EQ(plug->GetSampleRate(), 44100.0);

  ASSERT_EQ(plug->NParams(), 1);
  PlugParam* p = plug->GetParam(0);
  EXPECT_STREQ(p->GetName(), "Enable transmission");
  EXPECT_EQ(p->GetType(), PlugParam::kTypeBool);
  EXPECT_EQ(p->Value(), 0.0);
  HeapString text;
  p->GetDisplayForHost(p->Value(), &text);
  EXPECT_STREQ(text.Get(), "off");
  p->GetDisplayForHost(1.0, &text);
  EXPECT_STREQ(text.Get(), "on");

  ASSERT_EQ(plug->NPresets(), 1);
  EXPECT_STREQ(plug->GetPresetName(0), "-");
  // The default preset holds the same count-then-value layout that WriteState produces, with the
  // parameter off.
  EXPECT_EQ(Bytes(plug->GetPreset(0)->chunk), Cat({Count(1), Value(0.0)}));
  // No meter exists until the first ResetProcessing.
  EXPECT_EQ(plug->MeterState(), nullptr);
}

TEST_F(PluginTest, ConstructionLeavesTheEnableFlagsAlone)
{
  auto first = std::make_unique<TestPlug>();
  LoudnessBlock* block = BlockOf(first->Sender());
  ASSERT_NE(block, nullptr);
  // Both plug-ins share one block, so flags set through the first must survive the second's
  // construction.
  std::memset(block->enableFlags, 1, sizeof block->enableFlags);
  auto second = std::make_unique<TestPlug>();
  for (int i = 0; i < kLoudnessSlotCount; ++i) EXPECT_EQ(block->enableFlags[i], 1) << i;
}

TEST_F(PluginTest, WriteStateAppendsCountAndPlainValue)
{
  auto plug = std::make_unique<TestPlug>();
  plug->GetParam(0)->Set(1.0);
  // Into an empty chunk WriteState puts count 1 then the double 1.0, twelve bytes.
  StateChunk empty;
  ASSERT_TRUE(plug->WriteState(&empty));
  EXPECT_EQ(Bytes(empty), (std::vector<unsigned char>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));

  // Bytes already in the chunk stay in front; the state is appended after them.
  StateChunk prefixed = Chunk({9, 9, 9});
  ASSERT_TRUE(plug->WriteState(&prefixed));
  EXPECT_EQ(Bytes(prefixed), Cat({{9, 9, 9}, Count(1), Value(1.0)}));
}

struct ReadCase
{
  const char* name;
  std::vector<unsigned char> chunk;
  // Offset in the chunk where reading begins; result is the offset just past what was read, or -1.
  int start;
  double before;
  int result;
  double after;  // NaN: expect NaN
};

TEST_F(PluginTest, ReadStateFollowsTheChunkRules)
{
  // With one value read the result is start + 4 + 8, e.g. 8 + 12 = 20 for "start inside"; a zero
  // or negative count consumes only the count (result 4, value kept); a count above 1 still
  // returns 12; values outside 0..1 end clamped to 1.0 or 0.0.
  const ReadCase cases[] = {
    {"whole chunk", Cat({Count(1), Value(1.0)}), 0, 0.0, 12, 1.0},
    {"three bytes", {1, 0, 0}, 0, 1.0, -1, 1.0},
    {"value cut off", Cat({Count(1), {0, 0, 0, 0, 0}}), 0, 1.0, -1, 0.0},
    {"count zero", Count(0), 0, 1.0, 4, 1.0},
    {"negative count", Cat({Count(-3), Value(0.0)}), 0, 1.0, 4, 1.0},
    {"count above", Cat({Count(5), Value(1.0), Value(0.0), Value(0.0), Value(0.0), Value(0.0)}), 0, 0.0, 12, 1.0},
    {"above range", Cat({Count(1), Value(2.5)}), 0, 0.0, 12, 1.0},
    {"below range", Cat({Count(1), Value(-1.0)}), 0, 1.0, 12, 0.0},
    {"between", Cat({Count(1), Value(0.7)}), 0, 0.0, 12, 0.7},
    {"half", Cat({Count(1), Value(0.5)}), 0, 0.0, 12, 0.5},
    {"just below half", Cat({Count(1), Value(0.49)}), 0, 1.0, 12, 0.49},
    {"NaN", Cat({Count(1), Value(kNaN)}), 0, 1.0, 12, kNaN},
    {"negative start", Cat({Count(1), Value(1.0)}), -1, 0.0, -1, 0.0},
    {"start inside", Cat({{7, 7, 7, 7, 7, 7, 7, 7}, Count(1), Value(1.0)}), 8, 0.0, 20, 1.0},
  };

  auto plug = std::make_unique<TestPlug>();
  LoudnessBlock* block = BlockOf(plug->Sender());
  ASSERT_NE(block, nullptr);
  const int slot = plug->Sender()->Slot();

  for (const ReadCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Set alone sends no notification, so only ReadState's own notification may touch the flags
    // afterwards.
    plug->GetParam(0)->Set(c.before);
    // Every flag set: the restore's notification must rewrite them all.
    std::memset(block->enableFlags, 1, sizeof block->enableFlags);
    StateChunk chunk = Chunk(c.chunk);
    EXPECT_EQ(plug->ReadState(&chunk, c.start), c.result);
    const double v = plug->GetParam(0)->Value();
    if (std::isnan(c.after))
      EXPECT_TRUE(std::isnan(v));
    else
      EXPECT_EQ(v, c.after);
    // The flag follows v >= 0.5: "half" sets it and "just below half" does not; NaN compares
    // false, so it clears the flag.
    const bool on = v >= 0.5;
    for (int i = 0; i < kLoudnessSlotCount; ++i)
      ASSERT_EQ(block->enableFlags[i], (i == slot && on) ? 1 : 0) << "flag " << i;
  }
}

TEST_F(PluginTest, ParameterChangesRewriteTheFlagsWhateverTheSource)
{
  auto a = std::make_unique<TestPlug>();
  auto b = std::make_unique<TestPlug>();
  LoudnessBlock* block = BlockOf(a->Sender());
  // Distinct slots let the test tell which instance's flag the block shows.
  const int sa = a->Sender()->Slot(), sb = b->Sender()->Slot();
  ASSERT_NE(sa, sb);

  for (int source = 0; source <= 3; ++source)
  {
    SCOPED_TRACE(source);
    std::memset(block->enableFlags, 0, sizeof block->enableFlags);
    a->GetParam(0)->Set(1.0);
    a->HandleParamChange(0, source);
    EXPECT_EQ(block->enableFlags[sa], 1);
    b->GetParam(0)->Set(1.0);
    // Enabling b clears a's flag: only the last sender enabled stays flagged.
    b->HandleParamChange(0, source);
    EXPECT_EQ(block->enableFlags[sa], 0);
    EXPECT_EQ(block->enableFlags[sb], 1);
    // Another index changes nothing.
    a->HandleParamChange(1, source);
    EXPECT_EQ(block->enableFlags[sb], 1);
    // Disabling a clears every flag, b's included.
    a->GetParam(0)->Set(0.0);
    a->HandleParamChange(0, source);
    for (int i = 0; i < kLoudnessSlotCount; ++i) ASSERT_EQ(block->enableFlags[i], 0);
  }
}

TEST_F(PluginTest, FirstResetCreatesTheMeterLaterOnesKeepIt)
{
  struct Case
  {
    double firstRate;  // 0: the host never gave one
    unsigned long expected;
  };
  // 44100.7 is truncated to 44100; with no rate from the host the meter takes the default 44100
  // seen in the identity test.
  for (Case c : {Case{48000.0, 48000}, Case{44100.7, 44100}, Case{0.0, 44100}})
  {
    SCOPED_TRACE(c.firstRate);
    auto plug = std::make_unique<TestPlug>();
    if (c.firstRate > 0.0) plug->SetSampleRate(c.firstRate);
    plug->ResetProcessing();
    ebur128_state* meter = plug->MeterState();
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(meter->samplerate, c.expected);
    EXPECT_EQ(meter->channels, 2u);
    EXPECT_EQ(meter->mode, EBUR128_MODE_M);
    plug->ResetProcessing();
    // A second reset at an unchanged rate keeps the same meter object.
    EXPECT_EQ(plug->MeterState(), meter);
  }
}

TEST_F(PluginTest, ResetAtAnotherRateBringsTheMeterToThatRate)
{
  auto plug = std::make_unique<TestPlug>();
  plug->SetSampleRate(44100.0);
  plug->ResetProcessing();
  plug->SetSampleRate(96000.0);
  plug->ResetProcessing();
  ASSERT_NE(plug->MeterState(), nullptr);
  EXPECT_EQ(plug->MeterState()->samplerate, 96000ul);
  // At a rate no meter can take there is no meter, not one for an old rate.
  plug->SetSampleRate(0.0);
  plug->ResetProcessing();
  EXPECT_EQ(plug->MeterState(), nullptr);
}

TEST_F(PluginTest, ResetWithoutAUsableRateMakesNoMeterAndTriesAgain)
{
  auto plug = std::make_unique<TestPlug>();
  // A NaN rate yields no meter; the next reset with a usable rate creates one.
  plug->SetSampleRate(std::numeric_limits<double>::quiet_NaN());
  plug->ResetProcessing();
  EXPECT_EQ(plug->MeterState(), nullptr);
  plug->SetSampleRate(48000.0);
  plug->ResetProcessing();
  ASSERT_NE(plug->MeterState(), nullptr);
  EXPECT_EQ(plug->MeterState()->samplerate, 48000ul);
}

TEST_F(PluginTest, DestroyingGivesTheSlotBackAndKeepsTheChannel)
{
  auto keeper = std::make_unique<TestPlug>();  // keeps the channel mapped
  // The block is read through keeper, because plug's sender is gone once plug is reset.
  LoudnessBlock* block = BlockOf(keeper->Sender());
  auto plug = std::make_unique<TestPlug>();     // never reset: no meter to free
  const int slot = plug->Sender()->Slot();
  plug->GetParam(0)->Set(1.0);
  // Enabling through a host notification sets the slot's flag, so its clearing at teardown can be
  // seen.
  plug->HandleParamChange(0, kSourceHost);
  plug->Sender()->PublishLoudness(-20.0, 1000.0);
  // Destruction writes -1.0 into both slot fields and zero into the flag, as the checks below
  // expect.
  plug.reset();
  EXPECT_EQ(block->slots[slot].samplePosition, -1.0);
  EXPECT_EQ(block->slots[slot].linearLoudness, -1.0);
  EXPECT_EQ(block->enableFlags[slot], 0);
  EXPECT_TRUE(ChannelExists(LoudnessChannelName()));
}
