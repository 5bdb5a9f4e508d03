/*
 * Removes the run's plug-in channel at scope end only when it was absent at construction.
 */
#include "TestPlug.h"

#include "PlugIdentity.h"
#include "TestChannel.h"

PlugChannelGuard::PlugChannelGuard() : existed(ChannelExists(LoudnessChannelName())) {}

PlugChannelGuard::~PlugChannelGuard()
{
  if (!existed) RemoveChannel(LoudnessChannelName());
}
