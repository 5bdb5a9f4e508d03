// Two instances opened at the same moment on two threads are constructed one
// after the other. Probe: every construction opens the shared channel
// (shm_open) while it holds the creation lock. This program exports its own
// shm_open, which the loaded component binds to (the executable comes first
// in symbol lookup). The first construction to get there holds on inside it
// and lets the second opening begin; it goes on only once the second
// construction has got there as well (the two overlap: the fault) or the
// second thread waits in the kernel, on the lock that keeps it out.
#include "AUTestHost.h"
#include "ChannelGuard.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {
using RealShmOpen = int (*)(const char*, int, mode_t);
const RealShmOpen gRealShmOpen = reinterpret_cast<RealShmOpen>(dlsym(RTLD_NEXT, "shm_open"));

std::atomic<bool> gProbing{false};
std::atomic<int> gInside{0};
std::atomic<int> gMostInside{0};
std::atomic<int> gCalls{0};

std::mutex gLock;
std::condition_variable gChanged;
bool gFirstInside = false;          // the first construction holds on in shm_open
std::atomic<pid_t> gSecondThread{0};  // the second opening's thread, once it began
std::atomic<bool> gSecondDone{false};

// Whether the thread sits in a futex wait: blocked on a lock.
bool WaitsOnALock(pid_t tid)
{
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", (int)tid);
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  long number = -1;
  const bool read = std::fscanf(f, "%ld", &number) == 1;
  std::fclose(f);
  return read && number == SYS_futex;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int shm_open(const char* name, int flags, mode_t mode)
{
  if (!gProbing.load()) return gRealShmOpen(name, flags, mode);
  const int now = ++gInside;
  int most = gMostInside.load();
  while (now > most && !gMostInside.compare_exchange_weak(most, now)) {}
  if (++gCalls == 1)
  {
    {
      std::lock_guard<std::mutex> lock(gLock);
      gFirstInside = true;
    }
    gChanged.notify_all();
    // Until the second construction is inside too, or its thread is held off.
    for (;;)
    {
      const pid_t second = gSecondThread.load();
      if (gInside.load() > 1 || gSecondDone.load() || (second && WaitsOnALock(second))) break;
      std::this_thread::yield();
    }
  }
  const int fd = gRealShmOpen(name, flags, mode);
  --gInside;
  return fd;
}

using namespace authost;

TEST_F(ProductChannelTest, TwoInstancesOpenedAtOnceOnTwoThreadsAreConstructedOneAfterTheOther)
{
  const Registration& r = Bundle();
  ASSERT_NE(r.factoryWay, nullptr);
  AudioUnit units[2] = {nullptr, nullptr};
  OSStatus status[2] = {-1, -1};
  gProbing = true;
  // The first opening, through the factory.
  std::thread a([&] {
    status[0] = AudioComponentInstanceNew(r.factoryWay, &units[0]);
    {
      std::lock_guard<std::mutex> lock(gLock);
      gFirstInside = true;  // lets the second begin even if the first never got there
    }
    gChanged.notify_all();
  });
  // The second, through the Component Manager, once the first is inside.
  std::thread b([&] {
    {
      std::unique_lock<std::mutex> lock(gLock);
      gChanged.wait(lock, [] { return gFirstInside; });
    }
    gSecondThread = (pid_t)syscall(SYS_gettid);
    status[1] = OpenAComponent(r.entryWay, reinterpret_cast<ComponentInstance*>(&units[1]));
    gSecondDone = true;
  });
  a.join();
  b.join();
  gProbing = false;

  ASSERT_EQ(status[0], noErr);
  ASSERT_EQ(status[1], noErr);
  EXPECT_GE(gCalls.load(), 2) << "each construction opened the channel";
  EXPECT_EQ(gMostInside.load(), 1) << "constructions overlapped";

  // Each claimed a slot of its own.
  std::set<int> slots;
  ProductBlock block;
  for (int i = 0; i < 2; ++i)
  {
    Source src;
    src.samplePosition = 4242.0e6 * (i + 1);
    ASSERT_EQ(Prepare(units[i], src.rate, 2, 256), noErr);
    ASSERT_EQ(Connect(units[i], &src), noErr);
    ASSERT_EQ(AudioUnitInitialize(units[i]), noErr);
    slots.insert(FeedAndFindSlot(block.Get(), [&] {
      const double position = src.samplePosition;
      RenderSlice(units[i], &src, 256, 2);
      return position;
    }));
  }
  EXPECT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots.count(-1), 0u);
  EXPECT_EQ(AudioComponentInstanceDispose(units[0]), noErr);
  EXPECT_EQ(CloseComponent(units[1]), noErr);
}
