// The audio processing interface and the records of a process call.
#pragma once

#include "vst3sdk/ivstcomponent.h"
#include "vst3sdk/ivstevents.h"
#include "vst3sdk/ivstparameterchanges.h"
#include "vst3sdk/ivstprocesscontext.h"

namespace Steinberg {
namespace Vst {

// These values are stored in the int32 processMode fields of ProcessSetup and ProcessData.
enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
// Selects which member of the AudioBusBuffers union is valid; canProcessSampleSize is asked with
// one of these values.
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };
static const uint32 kNoTail = 0;
// The largest uint32, returned by getTailSamples, is kept apart from kNoTail (0) and from any real
// sample count.
static const uint32 kInfiniteTail = 0xFFFFFFFFu;

// Passed to setupProcessing while inactive. processMode, symbolicSampleSize and maxSamplesPerBlock
// take offsets 0, 4 and 8; 4 padding bytes put sampleRate at 16, for 24 bytes in total.
struct ProcessSetup {
  int32 processMode;
  int32 symbolicSampleSize;
  int32 maxSamplesPerBlock;  // upper bound of every later numSamples
  SampleRate sampleRate;
};

struct AudioBusBuffers {
  int32 numChannels;
  // There is only one bit per channel, so only channels 0 to 63 can be flagged as silent.
  uint64 silenceFlags;  // bit n: channel n is all zeros
  // Both pointers share offset 16. Read only the one matching symbolicSampleSize; each points to
  // numChannels channel arrays.
  union {
    Sample32** channelBuffers32;  // when symbolicSampleSize is kSample32
    Sample64** channelBuffers64;  // when kSample64
  };
};

// inputs and outputs are arrays of numInputs and numOutputs bus records. The five int32 fields
// fill offsets 0 to 19, and 4 padding bytes align inputs to 24.
struct ProcessData {
  int32 processMode;
  int32 symbolicSampleSize;
  int32 numSamples;  // may be 0 (parameter flush)
  int32 numInputs;   // entries in inputs
  int32 numOutputs;  // entries in outputs
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  IParameterChanges* inputParameterChanges;   // may be null
  IParameterChanges* outputParameterChanges;  // may be null
  IEventList* inputEvents;
  IEventList* outputEvents;
  ProcessContext* processContext;  // may be null
};

// Slots count from 3, after FUnknown's three. The call order given by the comments is:
// setBusArrangements and setupProcessing while inactive, then setProcessing, then process.
class IAudioProcessor : public FUnknown {
 public:
  // UI thread, initialized and inactive.
  virtual tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                SpeakerArrangement* outputs, int32 numOuts) = 0;  // slot 3
  virtual tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;  // 4
  virtual tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) = 0;  // slot 5
  virtual uint32 PLUGIN_API getLatencySamples() = 0;  // slot 6
  // UI thread, inactive.
  virtual tresult PLUGIN_API setupProcessing(ProcessSetup& setup) = 0;  // slot 7
  // UI or audio thread, active.
  virtual tresult PLUGIN_API setProcessing(TBool state) = 0;  // slot 8
  // Audio thread, while processing.
  virtual tresult PLUGIN_API process(ProcessData& data) = 0;  // slot 9
  virtual uint32 PLUGIN_API getTailSamples() = 0;  // slot 10

  VST3_INTERFACE_ID(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
};

class IProcessContextRequirements : public FUnknown {
 public:
  // The plug-in ORs the bits it needs into getProcessContextRequirements' result; for example,
  // tempo plus time signature is 0x40 | 0x80 = 0xC0.
  enum Flags : uint32 {
    kNeedSystemTime = 1 << 0,
    kNeedContinousTimeSamples = 1 << 1,
    kNeedProjectTimeMusic = 1 << 2,
    kNeedBarPositionMusic = 1 << 3,
    kNeedCycleMusic = 1 << 4,
    kNeedSamplesToNextClock = 1 << 5,
    kNeedTempo = 1 << 6,
    kNeedTimeSignature = 1 << 7,
    kNeedChord = 1 << 8,
    kNeedFrameRate = 1 << 9,
    kNeedTransportState = 1 << 10,
  };
  virtual uint32 PLUGIN_API getProcessContextRequirements() = 0;  // slot 3

  VST3_INTERFACE_ID(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
};

class IAudioPresentationLatency : public FUnknown {
 public:
  virtual tresult PLUGIN_API setAudioPresentationLatencySamples(BusDirection dir, int32 busIndex,
                                                                uint32 latencyInSamples) = 0;  // slot 3

  VST3_INTERFACE_ID(0x309ECE78, 0xEB7D4FAE, 0x8B2225D9, 0x09FD08B6);
};

// These checks fix the binary layout the host expects; moving a field or changing its type stops
// the build instead of shifting offsets.
static_assert(sizeof(ProcessSetup) == 24 && alignof(ProcessSetup) == 8, "ProcessSetup layout");
static_assert(offsetof(ProcessSetup, maxSamplesPerBlock) == 8 && offsetof(ProcessSetup, sampleRate) == 16,
              "ProcessSetup offsets");
static_assert(sizeof(AudioBusBuffers) == 24 && alignof(AudioBusBuffers) == 8, "AudioBusBuffers layout");
static_assert(offsetof(AudioBusBuffers, silenceFlags) == 8 && offsetof(AudioBusBuffers, channelBuffers32) == 16 &&
                  offsetof(AudioBusBuffers, channelBuffers64) == 16,
              "AudioBusBuffers offsets");
// With 8-byte pointers: 24 bytes of int32 fields and padding, plus seven pointers at 24 through
// 72, gives 80 bytes.
static_assert(sizeof(ProcessData) == 80 && alignof(ProcessData) == 8, "ProcessData layout");
static_assert(offsetof(ProcessData, numSamples) == 8 && offsetof(ProcessData, numOutputs) == 16 &&
                  offsetof(ProcessData, inputs) == 24 && offsetof(ProcessData, outputs) == 32 &&
                  offsetof(ProcessData, inputParameterChanges) == 40 &&
                  offsetof(ProcessData, outputParameterChanges) == 48 && offsetof(ProcessData, inputEvents) == 56 &&
                  offsetof(ProcessData, outputEvents) == 64 && offsetof(ProcessData, processContext) == 72,
              "ProcessData offsets");

}  // namespace Vst
}  // namespace Steinberg
