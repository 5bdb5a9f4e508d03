// Block processing: metering, publication and pass-through, driven the way a
// format layer drives it.
#include "ICairoText.h"
#include "TestChannel.h"
#include "TestPlug.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <string>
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

// The plug-in with the meter's reading under test control (or counted).
struct ScriptedPlug : TransportPlug
{
  bool scripted = false;
  double loudness = 0.0;  // what a scripted read gives
  int reads = 0;
  double ReadMomentaryLoudness(ebur128_state* meter) override
  {
    ++reads;
    return scripted ? loudness : TransportPlug::ReadMomentaryLoudness(meter);
  }
};

// A meter made and fed the plain way, to compare the plug-in with.
struct BareMeter
{
  ebur128_state* st;
  std::vector<double> frames;
  explicit BareMeter(unsigned long rate) : st(ebur128_init(2, rate, EBUR128_MODE_M))
  {
    ebur128_set_channel(st, 0, EBUR128_LEFT);
    ebur128_set_channel(st, 1, EBUR128_RIGHT);
  }
  ~BareMeter() { ebur128_destroy(&st); }
  void Add(const double* l, const double* r, size_t n)
  {
    frames.resize(2 * n);
    for (size_t i = 0; i < n; ++i)
    {
      frames[2 * i] = l[i];
      frames[2 * i + 1] = r[i];
    }
    ebur128_add_frames_double(st, frames.data(), n);
  }
  // The reading as the slot holds it.
  double LinearRead()
  {
    double l = 0.0;
    ebur128_loudness_momentary(st, &l);
    return std::exp(l * kLinearLoudnessFactor);
  }
};

bool SameBits(const std::vector<double>& a, const std::vector<double>& b)
{
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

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
double Feed(VadrikNUBA_Send& plug, Stereo& in, int blockSize)
{
  Stereo out(in.l.size(), kSentinel);
  for (size_t at = 0; at < in.l.size(); at += (size_t)blockSize)
  {
    int n = (int)std::min<size_t>((size_t)blockSize, in.l.size() - at);
    double* ins[2] = {in.l.data() + at, in.r.data() + at};
    double* outs[2] = {out.l.data() + at, out.r.data() + at};
    plug.ProcessDoubleBlock(ins, outs, n);
  }
  EXPECT_TRUE(SameBits(out.l, in.l));
  EXPECT_TRUE(SameBits(out.r, in.r));
  return LoudnessFromSlot(BlockOf(plug.Sender())->slots[plug.Sender()->Slot()]);
}

class BlockTest : public ::testing::Test
{
protected:
  PlugChannelGuard guard;
  template <class Plug = TransportPlug>
  std::unique_ptr<Plug> NewPlug(double rate)
  {
    auto p = std::make_unique<Plug>();
    p->SetSampleRate(rate);
    p->ResetProcessing();
    return p;
  }
  // A plug-in whose host reports a position: a slot whose position reads
  // -1 counts as free, and another process may claim it while a long test
  // still reads it.
  std::unique_ptr<TransportPlug> NewPlugAtAPosition(double rate)
  {
    auto p = NewPlug(rate);
    p->hostGivesPosition = true;
    return p;
  }
  LoudnessSlot& SlotOf(VadrikNUBA_Send& p) { return BlockOf(p.Sender())->slots[p.Sender()->Slot()]; }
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
  EXPECT_STREQ(plug->Readout()->GetText(), "-inf");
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

TEST_F(BlockTest, ReadoutShowsTheLoudnessReadToOneDecimal)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case
  {
    double lufs;
    const char* text;
  } cases[] = {{-inf, "-inf"},    {-160.0, "-inf"}, {-159.96, "-160.0"}, {-0.04, "-0.0"},
               {nan, "-inf"},     {-23.04, "-23.0"}, {-22.96, "-23.0"},  {3.05001, "3.1"}};
  auto plug = NewPlug<ScriptedPlug>(48000);
  plug->scripted = true;
  Stereo in(480), out(480);  // 10 ms: every block reads
  for (Case c : cases)
  {
    SCOPED_TRACE(c.lufs);
    plug->loudness = c.lufs;
    plug->ProcessDoubleBlock(in.Ptrs(), out.Ptrs(), 480);
    EXPECT_STREQ(plug->Readout()->GetText(), c.text);
  }
}

TEST_F(BlockTest, MetersOnlyAtRatesTheMeterServes)
{
  struct Case
  {
    double rate;
    bool metered;
  } cases[] = {{0.5, false},    {15, false},      {16, false},     {17, false},    {18, false},
               {1000, false},   {1121, false},    {1122, true},    {1234.5678, true}, {1681, true},
               {1682, false},   {3363, false},    {3364, true},    {8000, true},   {44100, true},
               {384000, true},  {2822400, true},  {2822401, false}, {3e6, false}};
  for (Case c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz");
    auto plug = NewPlug(48000);
    plug->hostGivesPosition = true;
    plug->position = 1.0;
    Stereo before = Sine(48000, 0.05, -23);
    Feed(*plug, before, 480);

    testing::internal::CaptureStderr();
    plug->SetSampleRate(c.rate);
    plug->ResetProcessing();
    plug->ResetProcessing();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(plug->MeterState() != nullptr, c.metered);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.metered ? 0 : 1) << said;

    // A tone well below the rate's Nyquist frequency, half a second.
    plug->position = 2.0;
    Stereo at = Sine(c.rate, 0.5, -23, c.rate / 8);
    const double l = Feed(*plug, at, 512);
    if (c.metered)
    {
      EXPECT_EQ(SlotOf(*plug).samplePosition, 2.0);
      EXPECT_TRUE(std::isfinite(l)) << l;
    }
    else
      EXPECT_EQ(SlotOf(*plug).samplePosition, 1.0) << "published without a meter";

    // A later reset at a rate the meter serves meters again.
    plug->SetSampleRate(48000);
    plug->ResetProcessing();
    plug->position = 3.0;
    Stereo after = Sine(48000, 0.5, -23);
    EXPECT_NEAR(Feed(*plug, after, 512), -23.0, 0.1);
    EXPECT_EQ(SlotOf(*plug).samplePosition, 3.0);
  }
}

// Each host rate the meter cannot serve is said once, however often the
// host resets at it; a different rate is said again, the values that no
// whole rate stands for included.
TEST_F(BlockTest, EachRefusedHostRateIsSaidOnce)
{
  auto plug = NewPlug(48000);
  const double inf = std::numeric_limits<double>::infinity();
  for (double rate : {5.0, std::numeric_limits<double>::quiet_NaN(), inf, -inf, 0.0, -1.0, 0.5, 1e300, 15.9, 15.5})
  {
    SCOPED_TRACE(rate);
    testing::internal::CaptureStderr();
    plug->SetSampleRate(rate);
    plug->ResetProcessing();
    plug->ResetProcessing();
    const std::string said = testing::internal::GetCapturedStderr();
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "VadrikNUBA_Send: no loudness meter at %.17g Hz: the meter cannot serve this rate\n", rate);
    EXPECT_EQ(said, expected);
  }
  // A rate already refused is not said again, after a rate the meter serves
  // or another refused one.
  testing::internal::CaptureStderr();
  for (double rate : {48000.0, 5.0, 16.0, 5.0, std::numeric_limits<double>::quiet_NaN(), 0.5})
  {
    plug->SetSampleRate(rate);
    plug->ResetProcessing();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "VadrikNUBA_Send: no loudness meter at 16 Hz: the meter cannot serve this rate\n");
}

// Without a meter the readout is empty, as before the first block, rather
// than the loudness last read at another rate; the slot keeps its last
// publish.
TEST_F(BlockTest, TheReadoutIsClearedWhenTheMeterGoes)
{
  auto plug = NewPlug<ScriptedPlug>(48000);
  plug->scripted = true;
  plug->loudness = -23.0;
  plug->hostGivesPosition = true;
  plug->position = 480.0;
  Stereo in(480), out(480);
  plug->ProcessDoubleBlock(in.Ptrs(), out.Ptrs(), 480);
  ASSERT_STREQ(plug->Readout()->GetText(), "-23.0");

  testing::internal::CaptureStderr();
  plug->SetSampleRate(16);
  plug->ResetProcessing();
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(plug->Readout()->GetText(), "");
  plug->position = 960.0;
  plug->ProcessDoubleBlock(in.Ptrs(), out.Ptrs(), 480);
  EXPECT_STREQ(plug->Readout()->GetText(), "");
  EXPECT_EQ(SlotOf(*plug).samplePosition, 480.0);

  plug->SetSampleRate(48000);
  plug->ResetProcessing();
  plug->ProcessDoubleBlock(in.Ptrs(), out.Ptrs(), 480);
  EXPECT_STREQ(plug->Readout()->GetText(), "-23.0");
}

TEST_F(BlockTest, NonFiniteSamplesAreMeteredAsSilenceAndPassedThroughExactly)
{
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), inf, -inf})
    for (int ch = 0; ch < 2; ++ch)
    {
      SCOPED_TRACE(testing::Message() << bad << " on channel " << ch);
      auto plug = NewPlugAtAPosition(48000);
      Stereo in = Sine(48000, 0.5, -23);
      (ch == 0 ? in.l : in.r)[1000] = bad;
      Feed(*plug, in, 512);  // passes the audio through bit for bit

      // Once the window has moved past the sample, clean audio reads right,
      // and again after a reset at the same rate.
      Stereo clean = Sine(48000, 0.5, -23);
      EXPECT_NEAR(Feed(*plug, clean, 512), -23.0, 0.1);
      EXPECT_STREQ(plug->Readout()->GetText(), "-23.0");
      plug->ResetProcessing();
      EXPECT_NEAR(Feed(*plug, clean, 512), -23.0, 0.1);
    }
}

TEST_F(BlockTest, EachPublicationIsABareMeterReadingAtMostTenMsOld)
{
  // Half a second at -33 dBFS, then half a second at -23 dBFS.
  const int rate = 48000, tenMs = 480, half = rate / 2;
  Stereo in = Sine(rate, 1.0, -33);
  const double step = std::pow(10.0, 10.0 / 20.0);
  for (size_t i = half; i < in.l.size(); ++i)
  {
    in.l[i] *= step;
    in.r[i] *= step;
  }
  for (int block : {1, 16, 64, 256, 480, 1000, 4800})
  {
    SCOPED_TRACE(testing::Message() << block << "-frame blocks");
    auto plug = NewPlugAtAPosition(rate);
    BareMeter bare(rate);
    std::deque<std::pair<size_t, double>> reads;  // (frames fed, the bare meter's reading)
    Stereo out(in.l.size());
    for (size_t at = 0; at < in.l.size(); at += (size_t)block)
    {
      const size_t n = std::min((size_t)block, in.l.size() - at);
      double* ins[2] = {in.l.data() + at, in.r.data() + at};
      double* outs[2] = {out.l.data() + at, out.r.data() + at};
      plug->ProcessDoubleBlock(ins, outs, (int)n);
      bare.Add(ins[0], ins[1], n);
      const size_t fed = at + n;
      reads.emplace_back(fed, bare.LinearRead());
      while (reads.front().first + tenMs < fed) reads.pop_front();

      const double published = SlotOf(*plug).linearLoudness;
      if (block >= tenMs)  // every block reads
      {
        ASSERT_EQ(published, reads.back().second) << "after " << fed << " frames";
      }
      else
      {
        ASSERT_TRUE(std::any_of(reads.begin(), reads.end(), [&](const auto& r) { return r.second == published; }))
            << "after " << fed << " frames: no reading of the last 10 ms gives " << published;
      }
      if (fed <= (size_t)half && fed + (size_t)block > (size_t)half)
      {
        EXPECT_STREQ(plug->Readout()->GetText(), "-33.0");
      }
    }
    EXPECT_STREQ(plug->Readout()->GetText(), "-23.0");
  }
}

TEST_F(BlockTest, ReadsAtMostEveryTenMsOfAudio)
{
  struct Case
  {
    int rate;
    int block;
    bool resetOnEachSizeChange;  // as the AAX framework does on the audio thread
  } cases[] = {{48000, 1, false}, {48000, 16, false}, {44100, 64, false}, {192000, 32, false}, {48000, 7, true}};
  for (Case c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.block << "-frame blocks");
    auto plug = NewPlug<ScriptedPlug>(c.rate);
    const int tenMs = (c.rate + 99) / 100;
    Stereo in(2 * (size_t)c.block), out(2 * (size_t)c.block);
    long fed = 0;
    for (int b = 0; fed < c.rate; ++b)
    {
      const int n = c.resetOnEachSizeChange ? c.block + 2 * (b % 2) : c.block;
      if (c.resetOnEachSizeChange)
      {
        plug->SetBlockSize(n);
        plug->ResetProcessing();
      }
      plug->ProcessDoubleBlock(in.Ptrs(), out.Ptrs(), n);
      fed += n;
    }
    EXPECT_LE(plug->reads, 1 + fed / tenMs);
    EXPECT_GE(plug->reads, fed / (tenMs + c.block + 2));
  }
}

TEST_F(BlockTest, TheFirstBlockAfterAResetReadsAfresh)
{
  struct Case
  {
    const char* what;
    double via;  // a rate reset to on the way (0: none)
    double rate;
  } cases[] = {{"reset at the same rate", 0, 48000},
               {"rate change", 0, 44100},
               {"back from a rate without a meter", 16, 48000}};
  for (Case c : cases)
  {
    SCOPED_TRACE(c.what);
    auto plug = NewPlugAtAPosition(48000);
    Stereo in = Sine(48000, 0.5, -23);
    BareMeter bare48(48000);
    bare48.Add(in.l.data(), in.r.data(), in.l.size());
    Feed(*plug, in, 64);  // the last blocks did not read

    if (c.via > 0)
    {
      plug->SetSampleRate(c.via);
      plug->ResetProcessing();
    }
    plug->SetSampleRate(c.rate);
    plug->ResetProcessing();
    BareMeter fresh((unsigned long)c.rate);
    BareMeter& bare = c.via == 0 && c.rate == 48000 ? bare48 : fresh;
    Stereo next = Sine(c.rate, 0.001, -33);
    plug->ProcessDoubleBlock(next.Ptrs(), next.Ptrs(), (int)next.l.size());
    bare.Add(next.l.data(), next.r.data(), next.l.size());

    const double expected = bare.LinearRead();
    EXPECT_EQ(SlotOf(*plug).linearLoudness, expected);
    char text[8];
    std::snprintf(text, sizeof text, "%.1f", std::log(expected) / kLinearLoudnessFactor);
    EXPECT_STREQ(plug->Readout()->GetText(), text);
  }
}
