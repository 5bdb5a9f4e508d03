// Test doubles: a bare framework owner for senders, and the plug-in with the
// host-side setters a format would use.
#pragma once

#include "IPlugBase.h"
#include "LoudnessBlock.h"
#include "LoudnessSender.h"
#include "Shmem.h"
#include "TestOwner.h"
#include "VadrikNUBA_Send.h"

#include <string>

struct TestPlug : VadrikNUBA_Send
{
  TestPlug() : VadrikNUBA_Send(HostInstanceInfo()) {}
  using IPlugBase::SetSampleRate;
  using IPlugBase::SetBlockSize;
};

// Gives each test's plug-ins a fresh channel of this run: removes the run's
// channel afterwards when it did not exist before the test.
class PlugChannelGuard
{
public:
  PlugChannelGuard();
  ~PlugChannelGuard();

private:
  bool existed;
};
