// Another process that holds a channel's claim lock, for the tests of the
// lock on every platform. The roles it starts are in test_shmem.cpp.
#pragma once

#include "TestProcess.h"

#include <string>

// A process that opens the channel (making it when absent), holds its claim
// lock until it is let go, and then gives the lock back, or with
// exitHolding ends without giving it back, as a process that dies holding
// it. With tmpdir not empty it runs with that TMPDIR.
struct LockHolder
{
  ProcessSignal held, release;
  ChildProcess child;
  bool holding;

  explicit LockHolder(const std::string& name, bool exitHolding = false, const std::string& tmpdir = "")
      : held(name + ".held", ProcessSignal::kMake), release(name + ".rel", ProcessSignal::kMake),
        child("hold-lock", {name, name + ".held", name + ".rel", exitHolding ? "exit" : "unlock", tmpdir}),
        holding(child.Started() && held.Take())
  {
  }
  ~LockHolder() { LetGo(); }
  int LetGo()
  {
    release.Post();
    return child.Wait();
  }
};
