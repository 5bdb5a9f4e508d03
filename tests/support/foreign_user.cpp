// The machine's other users of the product's block, beside which the test
// programs of the shipped modules must pass and which they must never touch.
// In a shared-memory namespace of its own (so this machine's real block is
// not touched either), it makes the block the programs would meet without a
// namespace of their own, and runs the programs given, one after the other.
//
//   foreign_user --full PROGRAM [ARG...] [-- PROGRAM [ARG...]]...
//     users hold every slot, each with a position and a loudness of its own,
//     and every enable flag is set; afterwards every byte of the block must
//     be as it was.
//   foreign_user --busy PROGRAM [ARG...] [-- PROGRAM [ARG...]]...
//     a host keeps creating instances and switching them on and off (which
//     clears every other flag), beside an instance that publishes on.
//
// Exits 0 when every program passed and the block was left as said, 1 when
// not (with a line that says why), 77 when there is no namespace to make the
// block in (a skip, with the reason).
#include "LoudnessSender.h"
#include "PlugIdentity.h"
#include "PrivateShm.h"
#include "RunProgram.h"
#include "TestOwner.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

using Programs = std::vector<std::vector<std::string>>;

int RunAll(const Programs& programs)
{
  int failures = 0;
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
  return failures;
}

// The block's object as its name finds it: inode and bytes (none when the
// name is not there).
struct BlockFile
{
  ino_t inode = 0;
  std::string bytes;
  bool operator==(const BlockFile& o) const { return inode == o.inode && bytes == o.bytes; }
};

BlockFile ReadBlockFile()
{
  BlockFile f;
  std::ifstream in("/dev/shm/" LOUDNESS_CHANNEL, std::ios::binary);
  struct stat st;
  if (!in || stat("/dev/shm/" LOUDNESS_CHANNEL, &st) != 0) return f;
  f.inode = st.st_ino;
  f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return f;
}

int BesideAFullBlock(const Programs& programs)
{
  TestOwner owner;
  std::vector<std::unique_ptr<LoudnessSender>> users;
  for (int i = 0; i < kLoudnessSlotCount; ++i)
  {
    users.emplace_back(new LoudnessSender(owner, LOUDNESS_CHANNEL));
    if (!users.back()->IsReady())
    {
      std::fprintf(stderr, "foreign user: no slot for user %d of the block\n", i);
      return 1;
    }
    users.back()->PublishLoudness(-20.0 - 0.25 * i, 1.0e9 + 1000.0 * i);
  }
  LoudnessBlock* block = BlockOf(users[0].get());
  std::memset(block->enableFlags, 1, sizeof block->enableFlags);
  const BlockFile before = ReadBlockFile();

  int failures = RunAll(programs);
  const BlockFile after = ReadBlockFile();
  if (after.inode != before.inode)
  {
    std::fprintf(stderr, "foreign user: the full block was removed%s\n", after.inode ? " and made anew" : "");
    ++failures;
  }
  else if (!(after == before))
  {
    size_t changed = 0;
    for (size_t i = 0; i < before.bytes.size(); ++i) changed += i >= after.bytes.size() || after.bytes[i] != before.bytes[i];
    std::fprintf(stderr, "foreign user: %zu of the full block's %zu bytes changed\n", changed, before.bytes.size());
    ++failures;
  }
  return failures;
}

// One instance that publishes on, and instances created, switched on, off,
// and released one after the other, until told to stop.
struct BusyHost
{
  TestOwner owner;
  LoudnessSender steady{owner, LOUDNESS_CHANNEL};
  double position = 5.0e12;
  long cycles = 0;
  bool failed = false;
  std::mutex lock;
  std::condition_variable stopped;
  bool stop = false;

  void Cycle()
  {
    LoudnessSender fresh(owner, LOUDNESS_CHANNEL);
    if (!fresh.IsReady())
    {
      std::fprintf(stderr, "foreign user: the busy host found no slot for a new instance\n");
      failed = true;
      return;
    }
    fresh.SetTransmitEnabled(true);
    position += 256.0;
    steady.PublishLoudness(-23.0, position);
    fresh.PublishLoudness(-30.0, position);
    fresh.SetTransmitEnabled(false);
    steady.SetTransmitEnabled(true);
    ++cycles;
  }
  // At a host's pace, about one cycle a millisecond.
  void Run()
  {
    std::unique_lock<std::mutex> g(lock);
    while (!failed && !stopped.wait_for(g, std::chrono::milliseconds(1), [&] { return stop; })) Cycle();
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

int BesideABusyHost(const Programs& programs)
{
  BusyHost host;
  if (!host.steady.IsReady())
  {
    std::fprintf(stderr, "foreign user: no slot for the busy host\n");
    return 1;
  }
  host.Cycle();  // the block is in use before the first program starts
  std::thread busy([&] { host.Run(); });
  int failures = RunAll(programs);
  host.Stop();
  busy.join();
  if (host.failed) ++failures;
  const LoudnessBlock* block = BlockOf(&host.steady);
  if (block->slots[host.steady.Slot()].samplePosition != host.position || !block->enableFlags[host.steady.Slot()])
  {
    std::fprintf(stderr, "foreign user: the busy host's instance lost its position or its flag\n");
    ++failures;
  }
  return failures;
}

}  // namespace

int main(int argc, char** argv)
{
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc < 3 || (mode != "--full" && mode != "--busy"))
  {
    std::fprintf(stderr, "usage: %s --full|--busy PROGRAM [ARG...] [-- PROGRAM [ARG...]]...\n", argv[0]);
    return 2;
  }
  if (const char* refusal = EnterPrivateShm())
  {
    std::printf("foreign user: skipped: %s\n", refusal);
    return 77;
  }
  Programs programs(1);
  for (int i = 2; i < argc; ++i)
  {
    if (std::string(argv[i]) == "--")
      programs.emplace_back();
    else
      programs.back().push_back(argv[i]);
  }
  const int failures = mode == "--full" ? BesideAFullBlock(programs) : BesideABusyHost(programs);
  return failures == 0 ? 0 : 1;
}
