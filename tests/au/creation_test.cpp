// Two instances opened at the same moment on two threads are constructed one
// after the other. Probe: every construction opens the shared channel
// (shm_open) while it holds the creation lock. This program exports its own
// shm_open, which the loaded component binds to (the executable comes first
// in symbol lookup); it lingers inside each call and records how many calls
// overlap. Constructions that ran side by side would overlap there.
#include "AUTestHost.h"
#include "ChannelGuard.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <mutex>
#include <set>
#include <thread>

namespace {
std::atomic<bool> gProbing{false};
std::atomic<int> gInside{0};
std::atomic<int> gMostInside{0};
std::atomic<int> gCalls{0};
}  // namespace

extern "C" __attribute__((visibility("default"))) int shm_open(const char* name, int flags, mode_t mode)
{
  using Real = int (*)(const char*, int, mode_t);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "shm_open"));
  if (!gProbing.load()) return real(name, flags, mode);
  const int now = ++gInside;
  int most = gMostInside.load();
  while (now > most && !gMostInside.compare_exchange_weak(most, now)) {}
  ++gCalls;
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const int fd = real(name, flags, mode);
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
  std::mutex m;
  std::condition_variable cv;
  int ready = 0;
  bool go = false;
  auto open = [&](int i) {
    {
      std::unique_lock<std::mutex> lock(m);
      ++ready;
      cv.notify_all();
      cv.wait(lock, [&] { return go; });
    }
    status[i] = i == 0 ? AudioComponentInstanceNew(r.factoryWay, &units[i])
                       : OpenAComponent(r.entryWay, reinterpret_cast<ComponentInstance*>(&units[i]));
  };
  gProbing = true;
  std::thread a(open, 0), b(open, 1);
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return ready == 2; });
    go = true;
    cv.notify_all();
  }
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
    slots.insert(FeedUntilSeen(block.Get(), [&] {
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
