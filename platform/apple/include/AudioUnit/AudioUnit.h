/* Audio Unit umbrella header (stand-in layer). */
#ifndef APPLE_AUDIOUNIT_H
#define APPLE_AUDIOUNIT_H

#include <CoreServices/CoreServices.h>
#include <AudioUnit/AudioComponent.h>
#include <AudioUnit/AUComponent.h>
#include <AudioUnit/AudioUnitProperties.h>
#include <AudioUnit/AudioUnitCarbonView.h>

#endif
