// The audio thread's work allocates nothing and makes no system call, for
// any block size: checked with an allocation counter and a system-call trap.
#include "TestPlug.h"
#include "alloc_counter.h"
#include "syscall_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const int kSizes[] = {1, 7, 32, 64, 333, 512, 1024, 4096, 8191, 8192, 8193, 12000, 20000};
const int kMaxFrames = 20000;
const int kBlocks = 3000;

struct Rig
{
  TestPlug plug;
  std::vector<double> inL, inR, outL, outR;
  Rig() : inL(kMaxFrames), inR(kMaxFrames), outL(kMaxFrames), outR(kMaxFrames)
  {
    plug.SetSampleRate(48000.0);
    plug.ResetProcessing();
    plug.GetParam(0)->Set(1.0);
    plug.HandleParamChange(0, kSourceHost);
    for (int i = 0; i < kMaxFrames; ++i) inL[(size_t)i] = inR[(size_t)i] = 0.3 * std::sin(i * 0.05);
    // Bad samples too: the meter takes them as silence.
    inL[3] = std::nan("");
    inR[5] = HUGE_VAL;
  }
  // The blocks vary in size and level, so the readout text keeps changing.
  void Process(int blocks)
  {
    for (int b = 0; b < blocks; ++b)
    {
      const int n = kSizes[b % (sizeof kSizes / sizeof kSizes[0])];
      const double gain = (b % 5 == 0) ? 0.0 : 1.0 / (1 + b % 7);
      for (int i = 0; i < n; ++i) inL[(size_t)i] *= (gain > 0.0 ? 1.0 : 0.0);
      double* in[2] = {inL.data(), inR.data()};
      double* out[2] = {outL.data(), outR.data()};
      plug.ProcessDoubleBlock(in, out, n);
    }
  }
};

}  // namespace

TEST(RealTime, ProcessingAllocatesNothing)
{
  PlugChannelGuard guard;
  Rig rig;
  rig.Process(50);  // first blocks may settle the readout's text storage
  const long before = AllocationCount();
  rig.Process(kBlocks);
  EXPECT_EQ(AllocationCount() - before, 0);
}

TEST(RealTime, ProcessingMakesNoSystemCall)
{
  PlugChannelGuard guard;
  Rig rig;
  rig.Process(50);
  EXPECT_EQ(SystemCallsMadeBy([&] { rig.Process(kBlocks); }), 0) << "system calls made on the audio thread's path";
}
