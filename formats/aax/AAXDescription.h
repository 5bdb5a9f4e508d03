// How the AAX module describes its effect to a host: the description steps
// over the effect's values, kept apart from the plug-in so that tests can run
// them with other values.
#pragma once

#include "IPlugAAX.h"

#include <cstdint>

// The values an effect description is made from.
struct AAXEffectValues
{
  const char* effectNames;    // names separated by line feeds ("VadrikNUBA_Send\n")
  const char* vendorNames;    // the same for the maker ("Vadrik\n")
  uint32_t category;          // category bits
  const char* channelIO;      // "in-out" configurations separated by spaces ("1-1 2-2")
  const char* inputMIDIName;  // name of the input MIDI node (not declared here)
  const char* effectID;       // identifier the effect registers under
  uint32_t packageVersion;
  AAX_CTypeID manufacturerID;
  AAX_CTypeID productID;
  AAX_CCreateObjectProc createParameters;  // procedure 0
  AAX_CCreateObjectProc createGUI;         // procedure 1
};

// Plug-in identifiers of the configurations, by their position among those
// that parse. Configurations beyond the table are not declared.
enum { kAAXMaxConfigurations = 2 };
extern const AAX_CTypeID kAAXNativeIDs[kAAXMaxConfigurations];      // 'EFN1', 'EFN2'
extern const AAX_CTypeID kAAXAudioSuiteIDs[kAAXMaxConfigurations];  // 'EFA1', 'EFA2'

// [any thread] the stem format of a channel count: mono .. 8 channels, else the format with
// no channels (0xFF9C0000); the count is taken as unsigned.
AAX_EStemFormat StemFormatFromChannels(int32_t channels);

// [host thread] the host's registration thread, inside ACFRegisterPlugin:
// describes one effect into the collection: names, category, one component
// per channel configuration (printing "***** inputs %d *****" for each),
// the create procedures, registration, then vendor and version whatever
// came before. AAX_ERROR_NULL_OBJECT without any declaration when the
// collection gives no effect descriptor; else the OR of the failed
// declarations' results, or RegisterEffect's result.
AAX_Result DescribeAAXEffect(AAX_ICollection* collection, const AAXEffectValues& values);
