// A bare framework owner for senders: any object with the plug-in mutex.
#pragma once

#include "IPlugBase.h"
#include "LoudnessBlock.h"
#include "LoudnessSender.h"
#include "Shmem.h"

struct TestOwner : IPlugBase
{
  TestOwner() : IPlugBase(HostInstanceInfo(), 0, "2-2", 0, "Owner", "", "Test", 0x10000, 0, 0, 0, false, false, false, 0) {}
};

inline LoudnessBlock* BlockOf(LoudnessSender* s) { return (LoudnessBlock*)ShmemData(s->Channel()); }
