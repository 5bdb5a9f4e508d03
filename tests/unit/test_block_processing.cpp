// Block processing: metering, publication and pass-through, driven the way a
// format layer drives it.
#include "TestChannel.h"
#include "TestPlug.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

const double kSentinel = 12345.678;

// The plug-in with the format layer's transport answer under test control.
struct TransportPlug : TestPlug
{
  int transportQueries = 0;
  bool hostGivesPosition = false;
  double position = 0.0;
  void ReadTransport(TransportInfo* info) override
  {
    ++transportQueries;
    // The plug-in must ask with every field at its "unknown" value.
    EXPECT_EQ(info->samplePos, -1.0);
    EXPECT_EQ(info->tempo, 120.0);
    if (hostGivesPosition) info->samplePos = position;
  }
};

struct Stereo
{
  std::vector<double> l, r;
  explicit Stereo(size_t n, double fill = 0.0) : l(n, fill), r(n, fill) {}
  double* ch[2];
  double** Ptrs()
  {
    ch[0] = l.data();
    ch[1] = r.data();
    return ch;
  }
};

// A sine at amplitude 10^(dbfs/20) on both channels.
Stereo Sine(double rate, double seconds, double dbfs, double hz = 1000.0)
{
  size_t n = (size_t)(rate * seconds);
  Stereo s(n);
  const double a = std::pow(10.0, dbfs / 20.0);
  for (size_t i = 0; i < n; ++i) s.l[i] = s.r[i] = a * std::sin(2.0 * M_PI * hz * (double)i / rate);
  return s;
}

double LoudnessFromSlot(const LoudnessSlot& s) { return std::log(s.linearLoudness) / 0.1151292546497; }

// Feeds the signal through the plug-in in blocks of blockSize; returns the
// loudness the last block published.
double Feed(TransportPlug& plug, Stereo& in, int blockSize)
{
  Stereo out(in.l.size(), kSentinel);
  for (size_t at = 0; at < in.l.size(); at += (size_t)blockSize)
  {
    int n = (int)std::min<size_t>((size_t)blockSize, in.l.size() - at);
    double* ins[2] = {in.l.data() + at, in.r.data() + at};
    double* outs[2] = {out.l.data() + at, out.r.data() + at};
    plug.ProcessDoubleBlock(ins, outs, n);
  }
  EXPECT_EQ(out.l, in.l);
  EXPECT_EQ(out.r, in.r);
  return LoudnessFromSlot(BlockOf(plug.Sender())->slots[plug.Sender()->Slot()]);
}

class BlockTest : public ::testing::Test
{
protected:
  PlugChannelGuard guard;
  std::unique_ptr<TransportPlug> NewPlug(double rate)
  {
    auto p = std::make_unique<TransportPlug>();
    p->SetSampleRate(rate);
    p->ResetProcessing();
    return p;
  }
  LoudnessSlot& SlotOf(TransportPlug& p) { return BlockOf(p.Sender())->slots[p.Sender()->Slot()]; }
};

}  // namespace

TEST_F(BlockTest, SineReadsItsLoudnessAtEachRate)
{
  struct Case
  {
    double rate, dbfs;
  } cases[] = {{44100, -23}, {48000, -23}, {44100, -33}, {48000, -33}, {96000, -23}};
  for (Case c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.dbfs << " dBFS");
    auto plug = NewPlug(c.rate);
    Stereo in = Sine(c.rate, 1.0, c.dbfs);
    EXPECT_NEAR(Feed(*plug, in, 512), c.dbfs, 0.1);
  }
}

TEST_F(BlockTest, BlockSizesDoNotChangeTheReading)
{
  Stereo in = Sine(48000, 0.7, -23);
  std::vector<double> readings;
  for (int size : {1, 64, 8192, 8193, 10000, 33600})
  {
    auto plug = NewPlug(48000);
    readings.push_back(Feed(*plug, in, size));
  }
  for (double r : readings) EXPECT_NEAR(r, readings.front(), 1e-9);
  EXPECT_NEAR(readings.front(), -23.0, 0.1);
}

TEST_F(BlockTest, AMeterAtTheNewRateAfterTheHostChangesIt)
{
  auto plug = NewPlug(44100);
  Stereo first = Sine(44100, 0.5, -23);
  Feed(*plug, first, 512);
  plug->SetSampleRate(96000);
  plug->ResetProcessing();
  Stereo second = Sine(96000, 1.0, -23);
  EXPECT_NEAR(Feed(*plug, second, 512), -23.0, 0.1);
}

TEST_F(BlockTest, SilencePublishesZero)
{
  auto plug = NewPlug(48000);
  Stereo in(48000);
  Feed(*plug, in, 256);
  EXPECT_EQ(SlotOf(*plug).linearLoudness, 0.0);
}

TEST_F(BlockTest, PositionComesFromTheHostOrStaysUnknown)
{
  auto plug = NewPlug(48000);
  Stereo in = Sine(48000, 0.01, -20);
  double* ins[2] = {in.l.data(), in.r.data()};
  Stereo out(in.l.size());
  const int n = (int)in.l.size();

  plug->ProcessDoubleBlock(ins, out.Ptrs(), n);
  EXPECT_EQ(SlotOf(*plug).samplePosition, -1.0);
  plug->hostGivesPosition = true;
  for (double pos : {0.0, 4096.0, 1e10})
  {
    plug->position = pos;
    plug->ProcessDoubleBlock(ins, out.Ptrs(), n);
    EXPECT_EQ(SlotOf(*plug).samplePosition, pos);
  }
  EXPECT_EQ(plug->transportQueries, 4);
}

TEST_F(BlockTest, EmptyBlocksDoNothing)
{
  auto plug = NewPlug(48000);
  plug->hostGivesPosition = true;
  plug->position = 77.0;
  Stereo in(16, 0.5), out(16, kSentinel);
  for (int n : {0, -1, -4096})
  {
    plug->ProcessDoubleBlock(in.Ptrs(), out.Ptrs(), n);
    EXPECT_EQ(plug->transportQueries, 0);
    EXPECT_EQ(SlotOf(*plug).samplePosition, 0.0);  // still as claimed
    EXPECT_EQ(out.l, std::vector<double>(16, kSentinel));
    EXPECT_EQ(out.r, std::vector<double>(16, kSentinel));
  }
}

TEST_F(BlockTest, BeforeTheFirstResetAudioPassesAndNothingIsPublished)
{
  auto plug = std::make_unique<TransportPlug>();
  Stereo in = Sine(44100, 0.1, -20), out(in.l.size(), kSentinel);
  plug->ProcessDoubleBlock(in.Ptrs(), out.Ptrs(), (int)in.l.size());
  EXPECT_EQ(out.l, in.l);
  EXPECT_EQ(out.r, in.r);
  EXPECT_EQ(SlotOf(*plug).samplePosition, 0.0);
  EXPECT_EQ(SlotOf(*plug).linearLoudness, 0.0);
}

TEST_F(BlockTest, PassThroughIsExactNeverSwappedAndSafeInPlace)
{
  auto plug = NewPlug(48000);
  const int n = 20000;  // longer than the work buffer
  Stereo in(n);
  for (int i = 0; i < n; ++i)
  {
    in.l[(size_t)i] = std::sin(i * 0.01);
    in.r[(size_t)i] = -0.25 + 1e-7 * i;
  }
  Stereo out(n, kSentinel);
  plug->ProcessDoubleBlock(in.Ptrs(), out.Ptrs(), n);
  EXPECT_EQ(out.l, in.l);
  EXPECT_EQ(out.r, in.r);

  Stereo same = in;
  plug->ProcessDoubleBlock(same.Ptrs(), same.Ptrs(), n);
  EXPECT_EQ(same.l, in.l);
  EXPECT_EQ(same.r, in.r);
}

TEST_F(BlockTest, EitherChannelAloneCountsAsAFrontChannel)
{
  // Channel 0 left and channel 1 right weigh the same: a signal on either
  // input alone reads the same, 3 LU below both together.
  double readings[2];
  for (int ch = 0; ch < 2; ++ch)
  {
    auto plug = NewPlug(48000);
    Stereo in = Sine(48000, 1.0, -20);
    std::fill((ch == 0 ? in.r : in.l).begin(), (ch == 0 ? in.r : in.l).end(), 0.0);
    readings[ch] = Feed(*plug, in, 1024);
  }
  EXPECT_NEAR(readings[0], readings[1], 1e-9);
  EXPECT_NEAR(readings[0], -23.0, 0.1);
}
