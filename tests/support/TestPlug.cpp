#include "TestPlug.h"

#include "PlugIdentity.h"
#include "TestChannel.h"

ProductChannelGuard::ProductChannelGuard() : existed(ChannelExists(LOUDNESS_CHANNEL)) {}

ProductChannelGuard::~ProductChannelGuard()
{
  if (!existed) RemoveChannel(LOUDNESS_CHANNEL);
}
