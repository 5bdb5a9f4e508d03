// The framework's VST3 wrapper: the plug-in base of the VST3 build.
//
// A single-component effect: one object is the processing component
// (IComponent, IAudioProcessor), its edit controller (IEditController,
// IEditController2) with unit information and MIDI mapping, all faces sharing
// one reference count. A host asking for IConnectionPoint gets kNoInterface:
// there is no second object to connect, and a host must not connect the
// object to itself.
//
// Buses: one main audio input and one main audio output, mono or stereo as the
// channel layouts allow ("1-1 2-2"); a refused proposal puts the supported
// arrangement nearest to its main output in force. Output silence flags
// follow the inputs the outputs copy. The plug-in always sees two input and two
// output channels of 64-bit samples: a missing input channel reads silence of
// the wrapper's own, a missing output channel writes into a scratch buffer,
// and 32-bit blocks pass through 64-bit work buffers. Every buffer is made in
// setupProcessing / setActive, never while processing.
//
// Parameters: the plug-in's own (id = index) and the wrapper's "Bypass" (id
// 'bpas'), which passes the audio through without the plug-in's processing.
//
// State (component and controller alike): the plug-in's state chunk followed
// by the bypass flag as a little-endian 32-bit integer. A state is applied
// only once it is known to be whole; a refused one changes nothing. A state
// without the flag leaves bypass off; one that ends inside the flag, or whose
// stream cannot go back to where the chunk ends, is refused.
//
// Editor: one view at a time shows the one editor; createView answers null
// while a view has it attached.
//
// Locks: process holds the plug-in mutex for the whole block; the state calls
// hold it only to take or apply the state, never while they read or write the
// host's stream; the controller's value calls hold it briefly. The host's
// component handler is called with no lock held.
#pragma once

#include "IPlugBase.h"

#include "vst3sdk/vst3.h"

#include <atomic>
#include <vector>

class IPlugVST3 : public IPlugBase,
                  public Steinberg::Vst::IComponent,
                  public Steinberg::Vst::IAudioProcessor,
                  public Steinberg::Vst::IProcessContextRequirements,
                  public Steinberg::Vst::IEditController,
                  public Steinberg::Vst::IEditController2,
                  public Steinberg::Vst::IUnitInfo,
                  public Steinberg::Vst::IMidiMapping
{
public:
  // The wrapper's bypass parameter id: the four characters "bpas".
  static const Steinberg::Vst::ParamID kBypassParamId = 0x62706173u;

  // [host thread] inside the module's creation lock. The host instance
  // information is not used by this format.
  IPlugVST3(HostInstanceInfo instanceInfo, int nParams, const char* channelIOStr, int nPresets,
            const char* effectName, const char* productName, const char* mfrName, int vendorVersion, int uniqueID,
            int mfrID, int latency, bool plugDoesMidi, bool plugDoesChunks, bool plugIsInst, int plugScChans);
  // [host thread] when the last reference goes
  ~IPlugVST3() override;

  bool IsBypassed() const { return mBypass.load(std::memory_order_relaxed); }

  // --- IPlugBase: what the format layer provides ---
  // [audio thread] inside process: the position of this block's process
  // context, or of the last context the host passed; -1 before any context
  void ReadTransport(TransportInfo* info) override;
  // [editor thread] without the plug-in mutex: the editor changed a parameter
  void InformHostOfParamChange(int paramIdx, double normalizedValue) override;
  void BeginInformHostOfParamChange(int paramIdx) override;
  void EndInformHostOfParamChange(int paramIdx) override;

  // --- FUnknown ---
  // [any thread]
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  Steinberg::uint32 PLUGIN_API addRef() override;
  Steinberg::uint32 PLUGIN_API release() override;

  // --- IPluginBase ---
  // [main thread] created or terminated
  Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
  // [main thread] initialized and inactive
  Steinberg::tresult PLUGIN_API terminate() override;

  // --- IComponent ---
  // [main thread] any state
  Steinberg::tresult PLUGIN_API getControllerClassId(Steinberg::TUID classId) override;
  Steinberg::tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode mode) override;
  // [main thread] initialized
  Steinberg::int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir) override;
  Steinberg::tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                           Steinberg::int32 index, Steinberg::Vst::BusInfo& bus) override;
  Steinberg::tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo& inInfo,
                                               Steinberg::Vst::RoutingInfo& outInfo) override;
  // [main thread] initialized, before or after setupProcessing
  Steinberg::tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                            Steinberg::int32 index, Steinberg::TBool state) override;
  // [main thread] after setupProcessing
  Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
  // [main thread] initialized: the component state
  Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
  Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;

  // --- IAudioProcessor ---
  // [main thread] initialized and inactive
  Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                   Steinberg::int32 numIns,
                                                   Steinberg::Vst::SpeakerArrangement* outputs,
                                                   Steinberg::int32 numOuts) override;
  // [main thread] initialized
  Steinberg::tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                                  Steinberg::Vst::SpeakerArrangement& arr) override;
  Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
  Steinberg::uint32 PLUGIN_API getLatencySamples() override;
  // [main thread] initialized and inactive: stores rate and block size, makes
  // the buffers, then ResetProcessing
  Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
  // [main thread] [audio thread] active
  Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
  // [audio thread] while processing (a host may use any thread, one call at a time)
  Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
  Steinberg::uint32 PLUGIN_API getTailSamples() override;

  // --- IProcessContextRequirements ---
  // [main thread] before activation
  Steinberg::uint32 PLUGIN_API getProcessContextRequirements() override;

  // --- IEditController ---
  // [main thread] initialized
  Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
  Steinberg::tresult PLUGIN_API setControllerState(Steinberg::IBStream* state) override;
  Steinberg::tresult PLUGIN_API getControllerState(Steinberg::IBStream* state) override;
  Steinberg::int32 PLUGIN_API getParameterCount() override;
  Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex,
                                                 Steinberg::Vst::ParameterInfo& info) override;
  Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id,
                                                      Steinberg::Vst::ParamValue valueNormalized,
                                                      Steinberg::Vst::String128 string) override;
  Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
                                                      Steinberg::Vst::ParamValue& valueNormalized) override;
  Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(Steinberg::Vst::ParamID id,
                                                               Steinberg::Vst::ParamValue valueNormalized) override;
  Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(Steinberg::Vst::ParamID id,
                                                               Steinberg::Vst::ParamValue plainValue) override;
  Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) override;
  // [main thread] initialized: the host's own value for a parameter
  // (automation read, generic editor): the value and the editor follow; the
  // plug-in is notified when the same change reaches process, as hosts always
  // send it there too.
  Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id,
                                                   Steinberg::Vst::ParamValue value) override;
  Steinberg::tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
  // [main thread] initialized: the editor's view; null while another view has
  // the editor attached.
  Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

  // --- IEditController2 ---
  // [main thread] initialized
  Steinberg::tresult PLUGIN_API setKnobMode(Steinberg::Vst::KnobMode mode) override;
  Steinberg::tresult PLUGIN_API openHelp(Steinberg::TBool onlyCheck) override;
  Steinberg::tresult PLUGIN_API openAboutBox(Steinberg::TBool onlyCheck) override;

  // --- IUnitInfo: one root unit, no program list ---
  // [main thread] initialized
  Steinberg::int32 PLUGIN_API getUnitCount() override;
  Steinberg::tresult PLUGIN_API getUnitInfo(Steinberg::int32 unitIndex, Steinberg::Vst::UnitInfo& info) override;
  Steinberg::int32 PLUGIN_API getProgramListCount() override;
  Steinberg::tresult PLUGIN_API getProgramListInfo(Steinberg::int32 listIndex,
                                                   Steinberg::Vst::ProgramListInfo& info) override;
  Steinberg::tresult PLUGIN_API getProgramName(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                               Steinberg::Vst::String128 name) override;
  Steinberg::tresult PLUGIN_API getProgramInfo(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                               Steinberg::Vst::CString attributeId,
                                               Steinberg::Vst::String128 attributeValue) override;
  Steinberg::tresult PLUGIN_API hasProgramPitchNames(Steinberg::Vst::ProgramListID listId,
                                                     Steinberg::int32 programIndex) override;
  Steinberg::tresult PLUGIN_API getProgramPitchName(Steinberg::Vst::ProgramListID listId,
                                                    Steinberg::int32 programIndex, Steinberg::int16 midiPitch,
                                                    Steinberg::Vst::String128 name) override;
  Steinberg::Vst::UnitID PLUGIN_API getSelectedUnit() override;
  Steinberg::tresult PLUGIN_API selectUnit(Steinberg::Vst::UnitID unitId) override;
  Steinberg::tresult PLUGIN_API getUnitByBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                             Steinberg::int32 busIndex, Steinberg::int32 channel,
                                             Steinberg::Vst::UnitID& unitId) override;
  Steinberg::tresult PLUGIN_API setUnitProgramData(Steinberg::int32 listOrUnitId, Steinberg::int32 programIndex,
                                                   Steinberg::IBStream* data) override;

  // --- IMidiMapping: no MIDI ---
  // [main thread] initialized
  Steinberg::tresult PLUGIN_API getMidiControllerAssignment(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                            Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                            Steinberg::Vst::ParamID& id) override;

private:
  // The state calls: one writer, one reader; the stream is used outside the
  // plug-in mutex.
  Steinberg::tresult WriteVST3State(Steinberg::IBStream* stream);
  Steinberg::tresult ReadVST3State(Steinberg::IBStream* stream);
  // Makes the work buffers for blocks of up to maxFrames; false when out of memory.
  bool MakeBuffers(int maxFrames);
  void ApplyParameterChanges(Steinberg::Vst::IParameterChanges* changes);
  void ProcessAudio(Steinberg::Vst::ProcessData& data);
  bool IsPluginParam(Steinberg::Vst::ParamID id) const { return id < (Steinberg::Vst::ParamID)NParams(); }
  // Mono or stereo with the same count in and out, as the channel layouts allow.
  bool SupportsArrangement(Steinberg::Vst::SpeakerArrangement arr) const;
  // The supported arrangement closest to a proposal of that many channels
  // (-1: none proposed), the same for the same count every time.
  Steinberg::Vst::SpeakerArrangement NearestArrangement(int channels) const;

  friend class IPlugVST3View;
  std::atomic<Steinberg::uint32> mRefCount{1};
  std::atomic<bool> mBypass{false};
  const void* mEditorView = nullptr;  // the view the editor is attached to (UI thread)

  bool mInitialized = false;
  Steinberg::FUnknown* mHostContext = nullptr;  // one reference while initialized
  Steinberg::Vst::IComponentHandler* mComponentHandler = nullptr;  // one reference
  std::vector<char> mEditing;  // per parameter: inside a Begin/End gesture

  // Buses: the arrangement in force for both main buses.
  Steinberg::Vst::SpeakerArrangement mArrangement;
  bool mActive = false;

  // Work buffers (UI thread makes them, the audio thread uses them).
  int mCapacity = 0;  // frames per buffer; 0 before the first setup
  std::vector<double> mWorkIn[2], mWorkOut[2], mSilence;

  // Transport of the block being processed (audio thread).
  bool mHaveContext = false;
  double mContextPosition = -1.0;
  double mBlockPosition = -1.0;
  double mContextTempo = 120.0;
  bool mContextPlaying = false;
};
