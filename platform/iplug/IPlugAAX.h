// The framework's AAX wrapper: the plug-in base of the AAX build.
//
// IPlugAAX is both the framework's plug-in base (IPlugBase) and the object
// an AAX host holds for one instance (AAX_IEffectParameters, through its
// AAX_CIPlugParameters part). The host deletes that object, which deletes the
// whole plug-in.
//
// What the host sees:
// - parameters: parameter i under the identifier text "%i" of i + 1, then a
//   bypass switch of the wrapper's own, "Master Bypass" (identifier
//   kAAXMasterBypassID);
// - one state chunk, identifier = the plug-in's unique id, whose data is the
//   plug-in's state exactly as WriteState writes it;
// - the components DescribeAAXComponent declares, whose render procedure
//   reaches the plug-in through context field 8.
//
// Editor: one editor object at a time shows the one editor; another one's
// AttachView is refused while the first is attached.
//
// Locks: the whole render call runs under the plug-in mutex; parameter
// updates and chunk operations take it through the framework base, and a
// value reaches the editor's controls under it. The controller is called
// with no lock held.
#pragma once

#include "IPlugBase.h"

#include "AAX.h"
#include "AAX_Context.h"
#include "AAX_Interfaces.h"
#include "AAX_Library.h"

#include <atomic>
#include <memory>
#include <vector>

// Identifier text of the wrapper's bypass parameter.
#define kAAXMasterBypassID "MasterBypassID"
// Its name.
#define kAAXMasterBypassName "Master Bypass"

// Largest chunk record SetChunk accepts, in data bytes. A record that claims
// more, or more than the memory behind it holds, is taken for a broken one
// and not read.
enum { kAAXMaxChunkBytes = 1 << 20 };

// Block size the wrapper assumes until the first render call tells it.
enum { kAAXDefaultBlockSize = 1024 };

// What DescribeAAXComponent declares for one channel configuration.
struct AAXEffectSetup
{
  uint8_t needsGlobalMIDI = 0;           // 1: a global MIDI node in field 6
  const char* globalMIDINodeName = nullptr;
  uint32_t globalMIDIEventMask = 0;
  uint8_t needsInputMIDI = 0;            // 1: an input MIDI node in field 5
  const char* inputMIDINodeName = nullptr;
  uint32_t inputMIDIChannelMask = 0;
  uint8_t needsTransport = 0;            // 1: the transport node "Transport" in field 7
  const char* transportMIDINodeName = nullptr;  // not used: the node is named "Transport"
  int32_t numMeters = 0;                 // above 0: a meter field 9
  const AAX_CTypeID* meterIDs = nullptr;
  int32_t numAuxOutputStems = 0;         // 0..16
  const char* auxOutputStemNames[16] = {};
  AAX_EStemFormat auxOutputStemFormats[16] = {};
  AAX_EStemFormat inputStemFormat = AAX_eStemFormat_None;   // property 51
  AAX_EStemFormat outputStemFormat = AAX_eStemFormat_None;  // property 52
  uint8_t useHostGeneratedGUI = 0;       // 1: property 151 = 1
  uint8_t canBypass = 0;                 // value of property 60
  AAX_CTypeID manufacturerID = 0;        // property 11
  AAX_CTypeID productID = 0;             // property 12
  AAX_CTypeID plugInID_Native = 0;       // property 13
  AAX_CTypeID plugInID_AudioSuite = 0;   // property 14, left out when 'none'
  uint32_t property56 = 0;               // property 56
};

// The AudioSuite identifier that means "no AudioSuite variant".
constexpr AAX_CTypeID kAAXNoAudioSuiteID = 0x6E6F6E65;  // 'none'

// [host thread] the host's registration thread, while describing: declares
// one component of the effect from setup and adds it to effect. Returns the
// bitwise OR of the results of its declarations (the property 151 step does
// not count); AAX_ERROR_NULL_OBJECT when effect or setup is null or no
// component descriptor could be had.
AAX_Result DescribeAAXComponent(AAX_IEffectDescriptor* effect, const AAXEffectSetup* setup);

// [main thread] whenever the host opens an editor. Create procedure 1: a new
// editor object (AAX_CEffectGUI_IPLUG), or null when it cannot be allocated.
AAX_IObject* NewAAXEffectGUI();

class IPlugAAX;

// A host-side parameter bound to one of the plug-in's parameters; shows
// values with the plug-in parameter's own display texts.
class AAX_CIPlugParameter final : public AAX_CParameter
{
public:
  AAX_CIPlugParameter(const char* identifier, PlugParam* param);
  // [main thread]
  AAX_Result GetValueString(double normalizedValue, char* text, int32_t capacity) const override;

private:
  PlugParam* mParam;
};

// The AAX_IEffectParameters part of the wrapper: the host's parameter list,
// the controller and the count of state changes.
class AAX_CIPlugParameters : public AAX_IEffectParameters
{
public:
  AAX_CIPlugParameters() = default;
  // [main thread] when the host deletes the instance
  ~AAX_CIPlugParameters() override;

  // [main thread] before the host deletes the instance
  AAX_Result Uninitialize() override;
  // [host thread] any thread but the audio thread, while initialised
  AAX_Result GetNumberOfParameters(int32_t* count) override;
  // [host thread] any thread but the audio thread, while initialised
  AAX_Result GetParameter(int32_t index, AAX_IParameter** parameter) override;
  // [host thread] any thread but the audio thread, while initialised
  AAX_Result GetParameterNormalizedValue(const char* parameterId, double* value) override;
  // [main thread] while initialised
  AAX_Result GetNumberOfChanges(int32_t* changes) override;

  AAX_IController* Controller() const { return mController; }
  // The host parameter with that identifier text, or null.
  AAX_CParameter* FindHostParameter(const char* parameterId) const;

protected:
  std::vector<std::unique_ptr<AAX_CParameter>> mHostParams;  // plug-in's, then the bypass
  AAX_IController* mController = nullptr;
  std::atomic<int32_t> mNumChanges{0};
};

class IPlugAAX : public IPlugBase, public AAX_CIPlugParameters
{
public:
  IPlugAAX(HostInstanceInfo instanceInfo, int nParams, const char* channelIOStr, int nPresets,
           const char* effectName, const char* productName, const char* mfrName, int vendorVersion, int uniqueID,
           int mfrID, int latency, bool plugDoesMidi, bool plugDoesChunks, bool plugIsInst, int plugScChans);
  // [main thread] when the host deletes the instance
  ~IPlugAAX() override;

  // --- AAX_IEffectParameters ---
  // [main thread] once after creation, before any other operation: takes
  // the sample rate, the channel counts and the largest block from the
  // controller, makes the host's parameters and the render buffers, then
  // resets the plug-in.
  AAX_Result Initialize(AAX_IController* controller) override;
  // [main thread] while initialised: sets the value, then
  // HandleParamChange(i, kSourceHost); the bypass only sets the value, which
  // render reads.
  AAX_Result UpdateParameterNormalizedValue(const char* parameterId, double value) override;
  // [main thread] while initialised
  AAX_Result GetNumberOfChunks(int32_t* count) override;
  // [main thread] while initialised
  AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkId) override;
  // [main thread] while initialised
  AAX_Result GetChunkSize(AAX_CTypeID chunkId, uint32_t* size) override;
  // [main thread] while initialised
  AAX_Result GetChunk(AAX_CTypeID chunkId, AAX_SPlugInChunk* chunk) override;
  // [main thread] while initialised
  AAX_Result SetChunk(AAX_CTypeID chunkId, const AAX_SPlugInChunk* chunk) override;
  // [main thread] while initialised
  AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, AAX_CBoolean* isEqual) override;
  // [main thread] while initialised, before the block's first render call:
  // field 8 gets this object's address, every other private field stays zero.
  AAX_Result ResetFieldData(AAX_CFieldIndex field, void* data, uint32_t size) override;

  // --- IPlugBase ---
  // [audio thread] inside a render call, plug-in mutex held: the host's
  // transport; its sample location always overwrites samplePos.
  void ReadTransport(TransportInfo* info) override;
  // [editor thread] while the editor starts a change. The editor's changes
  // go to the host, which answers a value request through
  // UpdateParameterNormalizedValue.
  void BeginInformHostOfParamChange(int paramIdx) override;
  // [editor thread] while the editor changes a parameter, without the
  // plug-in mutex
  void InformHostOfParamChange(int paramIdx, double normalizedValue) override;
  // [editor thread] when the editor ends a change
  void EndInformHostOfParamChange(int paramIdx) override;

  // [audio thread] once per context block of this instance in a render call.
  // One context block: resets when the block size changed, then processes
  // the block (in pieces when it is longer than the room made at
  // initialisation) under the plug-in mutex, or passes it through while bypassed.
  void RenderAudio(const void* context);

  // The identifier text of plug-in parameter i ("%i" of i + 1).
  static void ParameterIDText(int paramIdx, char* text, size_t capacity);
  // The plug-in parameter index of an identifier text, or -1.
  int ParameterIndex(const char* parameterId) const;
  bool IsBypassed() const;

  // [main thread] One editor, one window: an editor object takes the editor
  // before it opens the window and gives it back once the window is closed.
  // TakeEditor is refused (false) while another editor object holds it.
  bool TakeEditor(const void* view);
  void GiveBackEditor(const void* view);

private:
  AAX_Result InitializeWith(AAX_IController* controller);
  void AllocateRenderBuffers(int maxFrames);
  void ProcessPiece(const float* const* inputs, float* const* outputs, int nIn, int nOut, int offset, int nFrames);

  // Render buffers, made at initialisation; render never allocates.
  int mMaxFrames = 0;
  int mNumIn = 0, mNumOut = 0;  // channels of the host's stems, as the plug-in takes them
  std::vector<double> mInStore, mOutStore, mSilence;
  double* mInPtrs[2] = {nullptr, nullptr};
  double* mOutPtrs[2] = {nullptr, nullptr};

  const void* mEditorView = nullptr;  // the editor object whose window shows the editor

  // Valid during a render call only.
  AAX_ITransport* mTransport = nullptr;
  int mPieceOffset = 0;
};
