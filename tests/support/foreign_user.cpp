// A foreign user of the product's shared block, beside which the tests of the
// shipped modules run. While it runs the programs given on its command line,
// one after the other, it keeps two senders of its own publishing into the
// product's block as a host running the plug-in would, and holds both their
// enable flags:
//  - one whose host gives no position: it publishes -1.0, so its slot reads
//    as free and the next instance that claims one shares it;
//  - one that publishes an advancing position of its own.
// When the programs are done it stops its publisher by a handshake, checks
// that they left its slots and flags as it holds them, and leaves the block
// as it found it. Exits 0 when every program passed and all of that held.
//   foreign_user PROGRAM [ARG...] [-- PROGRAM [ARG...]]...
#include "LoudnessSender.h"
#include "PlugIdentity.h"
#include "ProductBlock.h"
#include "RunProgram.h"
#include "TestOwner.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// About one block of 256 frames at 48 kHz: the pace of a host's audio thread.
constexpr std::chrono::microseconds kBlockPeriod(5333);
// Far from any position the tests feed.
constexpr double kFirstPosition = 9.0e12;

struct Publisher
{
  Publisher(LoudnessSender& a, LoudnessSender& b) : noPosition(a), withPosition(b) {}
  LoudnessSender& noPosition;
  LoudnessSender& withPosition;
  std::mutex lock;
  std::condition_variable stopped;
  bool stop = false;
  double position = kFirstPosition;  // the last one published

  void PublishOnce()
  {
    noPosition.PublishLoudness(-23.0, -1.0);
    withPosition.PublishLoudness(-23.0, position);
  }
  // Publishes once per block period until told to stop.
  void Run()
  {
    std::unique_lock<std::mutex> g(lock);
    while (!stopped.wait_for(g, kBlockPeriod, [&] { return stop; }))
    {
      position += 256.0;
      PublishOnce();
    }
  }
  void Stop()
  {
    {
      std::lock_guard<std::mutex> g(lock);
      stop = true;
    }
    stopped.notify_one();
  }
};

}  // namespace

int main(int argc, char** argv)
{
  if (argc < 2)
  {
    std::fprintf(stderr, "usage: %s PROGRAM [ARG...] [-- PROGRAM [ARG...]]...\n", argv[0]);
    return 2;
  }
  std::vector<std::vector<std::string>> programs(1);
  for (int i = 1; i < argc; ++i)
  {
    if (std::string(argv[i]) == "--")
      programs.emplace_back();
    else
      programs.back().push_back(argv[i]);
  }

  uint8_t foundFlags[kLoudnessSlotCount] = {};
  bool existed = false;
  {
    ProductBlock found;
    existed = found.Get() != nullptr;
    if (existed) std::memcpy(foundFlags, found.Get()->enableFlags, sizeof foundFlags);
  }

  int failures = 0;
  {
    TestOwner owner;
    LoudnessSender noPosition(owner, LOUDNESS_CHANNEL), withPosition(owner, LOUDNESS_CHANNEL);
    if (!noPosition.IsReady() || !withPosition.IsReady())
    {
      std::fprintf(stderr, "foreign user: no place in the product's block\n");
      return 1;
    }
    LoudnessBlock* block = BlockOf(&noPosition);
    const int mine[2] = {noPosition.Slot(), withPosition.Slot()};
    for (int slot : mine) block->enableFlags[slot] = 1;

    Publisher publisher(noPosition, withPosition);
    publisher.PublishOnce();  // in place before the first program starts
    std::thread audio([&] { publisher.Run(); });
    for (const std::vector<std::string>& program : programs)
    {
      const int status = program.empty() ? -1 : RunProgram(program);
      if (status != 0)
      {
        std::fprintf(stderr, "foreign user: %s exited with %d\n", program.empty() ? "(nothing)" : program[0].c_str(),
                     status);
        ++failures;
      }
    }
    publisher.Stop();
    audio.join();

    for (int slot : mine)
      if (block->enableFlags[slot] != 1)
      {
        std::fprintf(stderr, "foreign user: the enable flag of slot %d was not left as it was\n", slot);
        ++failures;
      }
    if (block->slots[mine[1]].samplePosition != publisher.position)
    {
      std::fprintf(stderr, "foreign user: slot %d lost its position\n", mine[1]);
      ++failures;
    }
    // The senders give their slots back and clear their flags as they go.
  }
  {
    ProductBlock left;
    if (left.Get()) std::memcpy(left.Get()->enableFlags, foundFlags, sizeof foundFlags);
  }
  if (!existed) ProductBlock::Remove();
  return failures == 0 ? 0 : 1;
}
