/* AudioToolbox umbrella header (stand-in layer): the Audio Unit host calls live here. */
#ifndef APPLE_AUDIOTOOLBOX_H
#define APPLE_AUDIOTOOLBOX_H

#include <AudioUnit/AudioUnit.h>
#include <AudioToolbox/AudioUnitUtilities.h>

#endif
