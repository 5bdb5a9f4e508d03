// The audio thread's work allocates nothing and makes no system call, for
// any block size: checked with an allocation counter and, in a child
// process, with a seccomp filter that traps every system call.
#include "TestPlug.h"
#include "alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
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

volatile sig_atomic_t gTrapped = 0;
void OnSigsys(int) { gTrapped = gTrapped + 1; }

}  // namespace

TEST(RealTime, ProcessingAllocatesNothing)
{
  ProductChannelGuard guard;
  Rig rig;
  rig.Process(50);  // first blocks may settle the readout's text storage
  const long before = AllocationCount();
  rig.Process(kBlocks);
  EXPECT_EQ(AllocationCount() - before, 0);
}

TEST(RealTime, ProcessingMakesNoSystemCall)
{
  ProductChannelGuard guard;
  Rig rig;
  rig.Process(50);
  pid_t pid = fork();
  if (pid == 0)
  {
    // Every system call but exit_group and the signal return traps: the
    // handler counts it and the child reports the count as its exit status.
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
    rig.Process(kBlocks);
    syscall(__NR_exit_group, gTrapped > 100 ? 100 : (int)gTrapped);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "system calls made while processing";
}
