// The channel as every platform offers it, seen from this process and from
// others. What only one platform's channel does is tested beside its source:
// test_shmem_posix.cpp, tests/win/test_shmem_win32.cpp.
#include "LoudnessSender.h"
#include "Shmem.h"
#include "ShmemSeams.h"
#include "TestChannel.h"
#include "TestChannelLock.h"
#include "TestOwner.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

unsigned char* Bytes(Shmem* s) { return (unsigned char*)ShmemData(s); }

// Opens the channel args[0] that another process made: not the creator,
// sees byte 100 at 42, and writes 7 to byte 101.
const ChildRole kOpenCheck("open-check", [](const ChildArgs& args) {
  Shmem* s = ShmemOpen(args[0].c_str(), 2176);
  if (!s || ShmemCreated(s)) return 1;
  if (Bytes(s)[100] != 42) return 2;
  Bytes(s)[101] = 7;
  return 0;
});

// Creates the channel args[0], writes 99 to byte 5, and ends without
// releasing anything.
const ChildRole kCreateWrite("create-write", [](const ChildArgs& args) {
  Shmem* s = ShmemOpen(args[0].c_str(), 2176);
  if (!s || !ShmemCreated(s)) return 1;
  Bytes(s)[5] = 99;
  return 0;
});

// Says it is ready (args[1]), waits for the start (args[2]), claims a slot
// of the channel args[0] with a sender, says so (args[3]), keeps the slot
// until told (args[4]), and ends with slot * 2 + created (200: no slot).
const ChildRole kClaim("claim", [](const ChildArgs& args) {
  ProcessSignal ready(args[1], ProcessSignal::kOpen), go(args[2], ProcessSignal::kOpen),
      claimed(args[3], ProcessSignal::kOpen), done(args[4], ProcessSignal::kOpen);
  if (!ready.Valid() || !go.Valid() || !claimed.Valid() || !done.Valid()) return 201;
  ready.Post();
  if (!go.Take()) return 202;
  gShmemSeams.lockWaitMs = kLongWaitMs;  // every claimer waits its turn, however loaded the machine
  TestOwner owner;
  LoudnessSender sender(owner, args[0].c_str());
  claimed.Post();
  done.Take();
  const int slot = sender.Slot();
  return slot < 0 || slot >= 100 ? 200 : slot * 2 + (sender.CreatedChannel() ? 1 : 0);
});

// Opens the channel args[0] with its claim lock (see LockHolder): says so
// (args[1]), keeps the lock until told (args[2]), then gives it back, or
// with args[3] "exit" ends holding it. args[4], when not empty, is its TMPDIR.
const ChildRole kHoldLock("hold-lock", [](const ChildArgs& args) {
  ProcessSignal held(args[1], ProcessSignal::kOpen), release(args[2], ProcessSignal::kOpen);
  if (!held.Valid() || !release.Valid()) return 201;
  if (!args[4].empty()) UseTmpdir(args[4]);
  ShmemLock* lock = nullptr;
  Shmem* s = ShmemOpen(args[0].c_str(), 2176, nullptr, &lock);
  if (!s || !lock) return 1;
  held.Post();
  release.Take();
  if (args[3] == "exit") return 0;  // the system drops what it holds
  ShmemUnlock(lock);
  if (args[3] == "stay")
  {
    held.Post();
    release.Take();
  }
  ShmemRelease(s);
  return 0;
});

ProcessSignal* gTaken;
ProcessSignal* gGo;
bool gWaited;

// Opens the channel args[0] with its claim lock, and right after taking the
// lock says so (args[1]) and stops until told (args[2]); then gives it back.
const ChildRole kTakeAndStop("take-and-stop", [](const ChildArgs& args) {
  ProcessSignal taken(args[1], ProcessSignal::kOpen), go(args[2], ProcessSignal::kOpen);
  if (!taken.Valid() || !go.Valid()) return 201;
  gTaken = &taken;
  gGo = &go;
  gShmemSeams.lockTaken = [] {
    gTaken->Post();
    gGo->Take();
  };
  ShmemLock* lock = nullptr;
  Shmem* s = ShmemOpen(args[0].c_str(), 2176, nullptr, &lock);
  gShmemSeams.lockTaken = nullptr;
  if (!s || !lock) return 1;
  ShmemUnlock(lock);
  ShmemRelease(s);
  return 0;
});

std::string LockLine(const std::string& name, const std::string& reason)
{
  return "shmem lock(\"" + name + "\") failed: " + reason + "; going on without it\n";
}

}  // namespace

TEST(Shmem, FirstOpenCreatesAZeroedChannelWithItsHeader)
{
  for (uint64_t dataSize : {2176u, 0u})
  {
    SCOPED_TRACE(dataSize);
    ScopedChannelName ch;
    Shmem* s = ShmemOpen(ch.c_str(), dataSize);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(ShmemCreated(s));
    const unsigned char* base = Bytes(s) - 64;
    unsigned char header[16] = {'S', 'M', 'E', 'M'};
    std::memcpy(header + 8, &dataSize, 8);  // little-endian on every target
    EXPECT_EQ(std::memcmp(base, header, 16), 0);
    for (size_t i = 16; i < 64 + dataSize; ++i) ASSERT_EQ(base[i], 0) << i;
    ShmemRelease(s);
  }
}

TEST(Shmem, OtherOpensShareTheBytes)
{
  ScopedChannelName ch;
  Shmem* a = ShmemOpen(ch.c_str(), 2176);
  Shmem* b = ShmemOpen(ch.c_str(), 2176);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(ShmemCreated(a));
  EXPECT_FALSE(ShmemCreated(b));
  Bytes(a)[100] = 42;
  EXPECT_EQ(Bytes(b)[100], 42);

  // Another process: not the creator, sees and writes the same bytes.
  EXPECT_EQ(ChildProcess("open-check", {ch.name}).Wait(), 0);
  EXPECT_EQ(Bytes(a)[101], 7);
  ShmemRelease(a);
  ShmemRelease(b);
}

TEST(Shmem, NullHandles)
{
  EXPECT_EQ(ShmemData(nullptr), nullptr);
  EXPECT_FALSE(ShmemCreated(nullptr));
  EXPECT_EQ(ShmemName(nullptr), nullptr);
  EXPECT_EQ(ShmemIdentity(nullptr), nullptr);
  ShmemRelease(nullptr);
}

// POSIX keeps the object until its name is removed; a Windows mapping ends
// with its last holder, and the next open makes it anew.
TEST(Shmem, AChannelAfterItsCreatorsProcessHasEnded)
{
  ScopedChannelName ch;
  ASSERT_EQ(ChildProcess("create-write", {ch.name}).Wait(), 0);
  Shmem* s = ShmemOpen(ch.c_str(), 2176);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ShmemCreated(s), !kChannelOutlivesItsProcesses);
  EXPECT_EQ(Bytes(s)[5], kChannelOutlivesItsProcesses ? 99 : 0);
  ShmemRelease(s);
}

TEST(Shmem, ProcessesStartingTogetherGetOneCreatorAndDistinctSlots)
{
  ScopedChannelName ch;
  const int kProcs = 12;
  const std::string ready = ch.name + ".ready", go = ch.name + ".go", claimed = ch.name + ".claimed",
                    done = ch.name + ".done";
  ProcessSignal readySignal(ready, ProcessSignal::kMake), goSignal(go, ProcessSignal::kMake),
      claimedSignal(claimed, ProcessSignal::kMake), doneSignal(done, ProcessSignal::kMake);
  ASSERT_TRUE(readySignal.Valid() && goSignal.Valid() && claimedSignal.Valid() && doneSignal.Valid());
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < kProcs; ++i)
  {
    children.push_back(std::make_unique<ChildProcess>("claim", ChildArgs{ch.name, ready, go, claimed, done}));
    ASSERT_TRUE(children.back()->Started());
  }
  // All start together once all are ready, and hold their slots until all
  // have claimed.
  for (int i = 0; i < kProcs; ++i) ASSERT_TRUE(readySignal.Take());
  goSignal.Post(kProcs);
  for (int i = 0; i < kProcs; ++i) ASSERT_TRUE(claimedSignal.Take());
  doneSignal.Post(kProcs);
  std::vector<int> slots;
  int creators = 0;
  for (auto& child : children)
  {
    const int code = child->Wait();
    ASSERT_TRUE(code >= 0 && code < 200) << code;
    slots.push_back(code / 2);
    creators += code % 2;
  }
  EXPECT_EQ(creators, 1);
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(std::adjacent_find(slots.begin(), slots.end()), slots.end()) << "two processes share a slot";
}

namespace {

// Opens the channel with its claim lock and gives both back: whether the
// lock was had.
bool OpenWithLock(const std::string& name)
{
  ShmemLock* lock = nullptr;
  Shmem* s = ShmemOpen(name.c_str(), 2176, nullptr, &lock);
  const bool had = lock != nullptr;
  ShmemUnlock(lock);
  ShmemRelease(s);
  return had;
}

}  // namespace

TEST(ShmemClaimLock, AHolderThatNeverLetsGoCostsThisProcessOneWaitAndOneLine)
{
  ScopedChannelName ch;
  {
    LockHolder stuck(ch.name);
    ASSERT_TRUE(stuck.holding);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(OpenWithLock(ch.name));  // waits until its deadline
    EXPECT_FALSE(OpenWithLock(ch.name));  // the same holding: no second wait, and not a word
    EXPECT_FALSE(OpenWithLock(ch.name));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string pid = std::to_string(stuck.child.Id());
    EXPECT_EQ(err, LockLine(ch.name, "held by process " + pid + " beyond the wait"));
    EXPECT_EQ(stuck.LetGo(), 0);
  }
  // Once that holder has gone the lock is had again, and a new holder that
  // never lets go is waited for in full.
  EXPECT_TRUE(OpenWithLock(ch.name));
  LockHolder other(ch.name);
  ASSERT_TRUE(other.holding);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(OpenWithLock(ch.name));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, LockLine(ch.name, "held by process " + std::to_string(other.child.Id()) + " beyond the wait"));
}

// A claimer that once gave up on a holder meets a new holder that has just
// taken the lock and cannot be told apart yet: it waits for it, whether the
// earlier holder let go (and runs on) or died holding the lock, and while
// anyone keeps what the system records beside the lock.
TEST(ShmemClaimLock, ANewHolderIsWaitedForFromTheMomentItTakesTheLock)
{
  for (LockHolder::Ending earlierEnds : {LockHolder::kStay, LockHolder::kExit})
  {
    SCOPED_TRACE(earlierEnds == LockHolder::kExit ? "the earlier holder died holding the lock" : "the earlier holder let go");
    ScopedChannelName ch;
    Shmem* keep = ShmemOpen(ch.c_str(), 2176);  // the channel stays while its holders come and go
    ASSERT_NE(keep, nullptr);
    ClaimRecordReader reader(ch.name);
    LockHolder earlier(ch.name, earlierEnds);
    ASSERT_TRUE(earlier.holding);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(OpenWithLock(ch.name));  // gives up on it
    testing::internal::GetCapturedStderr();
    if (earlierEnds == LockHolder::kStay)
      ASSERT_TRUE(earlier.Unlock());
    else
      EXPECT_EQ(earlier.LetGo(), 0);

    ProcessSignal taken(ch.name + ".tkn", ProcessSignal::kMake), go(ch.name + ".go", ProcessSignal::kMake);
    ChildProcess next("take-and-stop", {ch.name, ch.name + ".tkn", ch.name + ".go"});
    ASSERT_TRUE(next.Started() && taken.Take());

    // The next holder goes on once this process waits for it; the wait
    // outlasts whatever the holder needs to finish.
    gGo = &go;
    gWaited = false;
    gShmemSeams.lockWaiting = [] {
      gWaited = true;
      gGo->Post();
    };
    gShmemSeams.lockWaitMs = kLongWaitMs;
    testing::internal::CaptureStderr();
    const bool had = OpenWithLock(ch.name);
    const std::string err = testing::internal::GetCapturedStderr();
    gShmemSeams.lockWaitMs = 0;
    gShmemSeams.lockWaiting = nullptr;
    if (!gWaited) go.Post();
    EXPECT_TRUE(gWaited);
    EXPECT_TRUE(had);
    EXPECT_EQ(err, "");
    EXPECT_EQ(next.Wait(), 0);
    EXPECT_EQ(earlier.LetGo(), 0);
    ShmemRelease(keep);
  }
}
