// Another process that holds a channel's claim lock, for the tests of the
// lock on every platform. The roles it starts are in test_shmem.cpp.
#pragma once

#include "TestProcess.h"

#include <string>

// A wait for the claim lock (see ShmemSeams::lockWaitMs) that no holder a
// test lets go outlasts, however loaded the machine: ten minutes.
const int kLongWaitMs = 600000;

// A process that opens the channel (making it when absent) and holds its
// claim lock until it is let go. How it ends:
// - kUnlock: it gives the lock back and ends;
// - kExit: it ends holding the lock, as a process that dies holding it;
// - kStay: it gives the lock back at Unlock() and goes on running until
//   LetGo().
// With tmpdir not empty it runs with that TMPDIR.
struct LockHolder
{
  enum Ending
  {
    kUnlock,
    kExit,
    kStay
  };
  ProcessSignal held, release;
  ChildProcess child;
  bool holding;

  explicit LockHolder(const std::string& name, Ending ending = kUnlock, const std::string& tmpdir = "")
      : held(name + ".held", ProcessSignal::kMake), release(name + ".rel", ProcessSignal::kMake),
        child("hold-lock", {name, name + ".held", name + ".rel", ending == kExit ? "exit" : ending == kStay ? "stay" : "unlock",
                            tmpdir}),
        holding(child.Started() && held.Take())
  {
  }
  ~LockHolder() { LetGo(); }
  // kStay: gives the lock back; true once it has.
  bool Unlock()
  {
    release.Post();
    return held.Take();
  }
  int LetGo()
  {
    release.Post();
    return child.Wait();
  }
};
