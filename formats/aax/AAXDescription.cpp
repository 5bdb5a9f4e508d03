/*
 * Turns an AAXEffectValues record into host declarations. The effect's names and category come
 * first. Each parsed channel configuration becomes one component, with plug-in identifiers taken
 * in order from the two tables. The create procedures follow, then the effect is registered only
 * if nothing before failed. Vendor and version are always sent last. Failures are collected by
 * OR-ing result codes into one value, and each failure is reported to the host's assertion service
 * with the file text and condition below.
 */
#include "AAXDescription.h"

#include "Containers.h"

#include <cstdio>
#include <cstring>

const AAX_CTypeID kAAXNativeIDs[kAAXMaxConfigurations] = {AAX_FourCC("EFN1"), AAX_FourCC("EFN2")};
const AAX_CTypeID kAAXAudioSuiteIDs[kAAXMaxConfigurations] = {AAX_FourCC("EFA1"), AAX_FourCC("EFA2")};

namespace {

// The file text and condition the host's assertion service receives.
const char kDescribeFile[] = "E:\\wdl-ol\\WDL\\IPlug\\AAX\\IPlugAAX_Describe";
const char kCondition[] = "err == AAX_SUCCESS";

// Hands each name of a line-feed separated list to fn through buffer. An
// empty name ends the list; the last name needs no line feed after it.
template <class Fn>
void ForEachName(const char* list, HeapString* buffer, Fn fn)
{
  // A null or empty list declares nothing. For "A\nB" fn sees "A" and then "B", while "A\n\nB"
  // stops after "A".
  for (const char* p = list; p && *p;)
  {
    const char* lf = std::strchr(p, '\n');
    const size_t len = lf ? (size_t)(lf - p) : std::strlen(p);
    if (len == 0) break;
    buffer->Set("");
    buffer->Append(p, (int)len);
    fn(buffer->Get());
    p = lf ? lf + 1 : nullptr;
  }
}

}  // namespace

AAX_EStemFormat StemFormatFromChannels(int32_t channels)
{
  // The unsigned cast sends negative counts to the default case: -1 becomes 0xFFFFFFFF, which
  // gives AAX_eStemFormat_None.
  switch ((uint32_t)channels)
  {
    case 1: return AAX_eStemFormat_Mono;
    case 2: return AAX_eStemFormat_Stereo;
    case 3: return AAX_eStemFormat_3Channel;
    case 4: return AAX_eStemFormat_4Channel;
    case 5: return AAX_eStemFormat_5Channel;
    case 6: return AAX_eStemFormat_6Channel;
    case 7: return AAX_eStemFormat_7Channel;
    case 8: return AAX_eStemFormat_8Channel;
    default: return AAX_eStemFormat_None;
  }
}

AAX_Result DescribeAAXEffect(AAX_ICollection* collection, const AAXEffectValues& values)
{
  if (!collection) return AAX_ERROR_NULL_OBJECT;
  AAX_IEffectDescriptor* effect = collection->CreateEffectDescriptor();
  if (!effect) return AAX_ERROR_NULL_OBJECT;

  AAX_Result err = AAX_SUCCESS;
  // The HeapString is reused for every token, so fn must not keep the pointer it is handed past
  // the call.
  HeapString name(nullptr, 128);  // one buffer for both name lists

  // Each name goes both to the effect and to the package; the package call's result is not added
  // to err.
  ForEachName(values.effectNames, &name, [&](const char* token) {
    err |= effect->AppendEffectName(token);
    collection->AppendPackageName(token);
  });
  err |= effect->AppendCategory(values.category);

  // k indexes kAAXNativeIDs and kAAXAudioSuiteIDs, counting only tokens that parsed, so with "x
  // 1-1 2-2" the token "1-1" gets the first pair of identifiers.
  int k = 0;  // configurations declared so far
  for (const char* p = values.channelIO; p;)
  {
    int inputs = 0, outputs = 0;
    // The pattern reads from the token's start; anything else is skipped.
    // Configurations beyond the identifier tables are not declared.
    if (std::sscanf(p, "%d-%d", &inputs, &outputs) == 2 && k < kAAXMaxConfigurations)
    {
      // A configuration with no inputs, such as "0-2", is declared with a mono input.
      if (inputs < 1) inputs = 1;
      std::printf("***** inputs %d *****\n", inputs);
      std::fflush(stdout);

      AAXEffectSetup setup;
      setup.needsGlobalMIDI = 0;
      setup.globalMIDINodeName = "GlobalMIDI";
      setup.globalMIDIEventMask = 0xFFFF;
      setup.needsInputMIDI = 0;
      setup.inputMIDINodeName = values.inputMIDIName;
      setup.inputMIDIChannelMask = 1;
      setup.needsTransport = 1;
      setup.transportMIDINodeName = "Transport";
      setup.numMeters = 0;
      setup.meterIDs = nullptr;
      setup.numAuxOutputStems = 0;
      for (int i = 0; i < 16; ++i)
      {
        setup.auxOutputStemNames[i] = nullptr;
        setup.auxOutputStemFormats[i] = AAX_eStemFormat_Mono;
      }
      setup.inputStemFormat = StemFormatFromChannels(inputs);
      setup.outputStemFormat = StemFormatFromChannels(outputs);
      setup.useHostGeneratedGUI = 0;
      setup.canBypass = 1;
      setup.manufacturerID = values.manufacturerID;
      setup.productID = values.productID;
      setup.plugInID_Native = kAAXNativeIDs[k];
      setup.plugInID_AudioSuite = kAAXAudioSuiteIDs[k];
      setup.property56 = 0;

      err |= DescribeAAXComponent(effect, &setup);
      // err holds every earlier failure too, so once anything has failed, each later configuration
      // also reports.
      if (err != AAX_SUCCESS) ReportAAXAssert(kDescribeFile, 141, kCondition, AAX_eAssertFlags_Report);
      ++k;
    }
    // Moves to the character after the next space. With "1-1 2-2 1-2" the third token parses but k
    // is 2, so it is not declared.
    p = std::strchr(p, ' ');
    if (p) ++p;
  }

  err |= effect->RegisterProcedure(values.createParameters, AAX_eProcID_EffectParameters);
  err |= effect->RegisterProcedure(values.createGUI, AAX_eProcID_EffectGUI);

  // Any failure keeps the effect unregistered and returns the OR of the failed results.
  AAX_Result result = err;
  if (err != AAX_SUCCESS)
  {
    ReportAAXAssert(kDescribeFile, 161, kCondition, AAX_eAssertFlags_Report);
  }
  else
  {
    result = collection->RegisterEffect(values.effectID, effect);
    if (result != AAX_SUCCESS) ReportAAXAssert(kDescribeFile, 161, kCondition, AAX_eAssertFlags_Report);
  }

  // The maker and version go to the host whatever became of the effect.
  ForEachName(values.vendorNames, &name, [&](const char* token) { collection->SetVendorName(token); });
  collection->SetBundleVersion(values.packageVersion);
  return result;
}
