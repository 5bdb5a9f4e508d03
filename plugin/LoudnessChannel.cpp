// The deliverables' channel: the product's block, which the receiver reads.
#include "PlugIdentity.h"

const char* LoudnessChannelName() { return LOUDNESS_CHANNEL; }
