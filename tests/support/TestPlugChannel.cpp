// The test programs' channel for their plug-ins: one of this run's own, made
// afresh when first asked for (a leftover of a crashed run that had this
// process id goes first) and removed when the program ends. Neither a
// receiver nor another test run on this machine ever meets it.
#include "PlugIdentity.h"
#include "TestChannel.h"

const char* LoudnessChannelName()
{
  static ScopedChannelName run;
  return run.c_str();
}
