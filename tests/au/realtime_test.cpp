// The Audio Unit's render, driven through the component as a host drives
// it, allocates nothing and makes no system call, for slices of any size,
// with many render notifications and a failing slice now and then whose
// error the unit tells its listeners.
#include "AUTestHost.h"
#include "ChannelGuard.h"
#include "alloc_counter.h"
#include "syscall_counter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

const UInt32 kSizes[] = {1, 7, 32, 64, 333, 512, 1024, 2048, 4096};
const UInt32 kMaxFrames = 4096;
const int kSlices = 3000;
const int kFailEvery = 100;  // a slice one frame too long
const int kNotifies = 40;

OSStatus CountNotify(void* userData, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                     AudioBufferList*)
{
  ++*static_cast<long*>(userData);
  return noErr;
}

void CountChange(void* userData, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement)
{
  ++*static_cast<long*>(userData);
}

struct Host
{
  AudioUnit unit = nullptr;
  authost::Source source;
  std::vector<float> out[2];
  long notified = 0;
  long errorsTold = 0;

  Host()
  {
    AudioComponentInstanceNew(authost::Bundle().factoryWay, &unit);
    EXPECT_EQ(authost::Prepare(unit, 48000.0, 2, kMaxFrames), noErr);
    EXPECT_EQ(authost::Connect(unit, &source), noErr);
    EXPECT_EQ(AudioUnitInitialize(unit), noErr);
    UInt32 on = 1;
    AudioUnitSetParameter(unit, 0, kAudioUnitScope_Global, 0, (AudioUnitParameterValue)on, 0);
    for (auto& o : out) o.assign(kMaxFrames + 1, 0.0f);
    for (int i = 0; i < kNotifies; ++i) EXPECT_EQ(AudioUnitAddRenderNotify(unit, CountNotify, &notified), noErr);
    EXPECT_EQ(AudioUnitAddPropertyListener(unit, kAudioUnitProperty_LastRenderError, CountChange, &errorsTold), noErr);
  }
  ~Host()
  {
    AudioUnitUninitialize(unit);
    AudioComponentInstanceDispose(unit);
  }
  // Slices vary in size and level, so the readout's text keeps changing.
  void Render(int slices)
  {
    for (int i = 0; i < slices; ++i)
    {
      const bool fail = i % kFailEvery == kFailEvery - 1;
      const UInt32 n = fail ? kMaxFrames + 1 : kSizes[i % (sizeof kSizes / sizeof kSizes[0])];
      source.amplitude[0] = source.amplitude[1] = (i % 5 == 0) ? 0.0 : 0.5 / (1 + i % 7);
      float* planes[2] = {out[0].data(), out[1].data()};
      auhost::RenderSlice(unit, source.samplePosition, n, planes, 2);
      source.samplePosition += n;
    }
  }
};

class AURealTime : public ProductChannelTest
{
};

}  // namespace

TEST_F(AURealTime, RenderAllocatesNothing)
{
  Host host;
  host.Render(50);
  const long before = AllocationCount();
  host.Render(kSlices);
  EXPECT_EQ(AllocationCount() - before, 0);
  EXPECT_GT(host.notified, 0);
  EXPECT_EQ(host.errorsTold, 1) << "the kept error changed once";
}

// A host may start a new audio thread at any time: its very first slices,
// render notifications included, allocate nothing either.
TEST_F(AURealTime, AFreshAudioThreadsFirstSlicesAllocateNothing)
{
  Host host;
  host.Render(50);
  long allocated = -1;
  std::thread audio([&] {
    const long before = AllocationCount();
    host.Render(3);
    allocated = AllocationCount() - before;
  });
  audio.join();
  EXPECT_EQ(allocated, 0);
}

TEST_F(AURealTime, RenderMakesNoSystemCall)
{
  Host host;
  host.Render(50);
  EXPECT_EQ(SystemCallsMadeBy([&] { host.Render(kSlices); }), 0) << "system calls made on the audio thread's path";
}
