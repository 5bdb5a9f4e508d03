// The Audio Unit's render, driven through the component as a host drives
// it, allocates nothing and makes no system call, for slices of any size.
#include "AUTestHost.h"
#include "ChannelGuard.h"
#include "alloc_counter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const UInt32 kSizes[] = {1, 7, 32, 64, 333, 512, 1024, 2048, 4096};
const UInt32 kMaxFrames = 4096;
const int kSlices = 3000;

struct Host
{
  AudioUnit unit = nullptr;
  authost::Source source;
  std::vector<float> out[2];
  struct
  {
    AudioBufferList list;
    AudioBuffer more[1];
  } io;

  Host()
  {
    AudioComponentInstanceNew(authost::Bundle().factoryWay, &unit);
    EXPECT_EQ(authost::Prepare(unit, 48000.0, 2, kMaxFrames), noErr);
    EXPECT_EQ(authost::Connect(unit, &source), noErr);
    EXPECT_EQ(AudioUnitInitialize(unit), noErr);
    UInt32 on = 1;
    AudioUnitSetParameter(unit, 0, kAudioUnitScope_Global, 0, (AudioUnitParameterValue)on, 0);
    for (auto& o : out) o.assign(kMaxFrames, 0.0f);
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
      const UInt32 n = kSizes[i % (sizeof kSizes / sizeof kSizes[0])];
      source.amplitude[0] = source.amplitude[1] = (i % 5 == 0) ? 0.0 : 0.5 / (1 + i % 7);
      io.list.mNumberBuffers = 2;
      for (int c = 0; c < 2; ++c) io.list.mBuffers[c] = {1, n * 4, out[c].data()};
      AudioTimeStamp ts = {};
      ts.mSampleTime = source.samplePosition;
      ts.mFlags = kAudioTimeStampSampleTimeValid;
      AudioUnitRenderActionFlags flags = 0;
      AudioUnitRender(unit, &flags, &ts, 0, n, &io.list);
      source.samplePosition += n;
    }
  }
};

class AURealTime : public ProductChannelTest
{
};

volatile sig_atomic_t gTrapped = 0;
void OnSigsys(int) { gTrapped = gTrapped + 1; }

}  // namespace

TEST_F(AURealTime, RenderAllocatesNothing)
{
  Host host;
  host.Render(50);
  const long before = AllocationCount();
  host.Render(kSlices);
  EXPECT_EQ(AllocationCount() - before, 0);
}

TEST_F(AURealTime, RenderMakesNoSystemCall)
{
  Host host;
  host.Render(50);
  pid_t pid = fork();
  if (pid == 0)
  {
    // Every system call but exit_group and the signal return traps; the
    // child reports how many there were as its exit status.
    struct sigaction sa = {};
    sa.sa_handler = OnSigsys;
    sigaction(SIGSYS, &sa, nullptr);
    struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(200);
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) _exit(201);
    host.Render(kSlices);
    syscall(__NR_exit_group, gTrapped > 100 ? 100 : (int)gTrapped);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "system calls made while rendering";
}
