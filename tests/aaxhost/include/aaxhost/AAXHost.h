// A small AAX host for tests: it records everything a module declares,
// lends host services that record assertion reports, loads a module and
// resolves its entry points, and drives render procedures with context
// blocks it builds from a recorded component.
//
// Recording rule: the record lists hold what the host accepted; the call log
// (RecordingCollection::Log) holds every call in order with the result of
// each refused one. Planned failures (FailCall) and the host's own checks
// refuse calls; a refused call leaves no record.
#pragma once

#include "AAX.h"
#include "AAX_Context.h"
#include "AAX_Interfaces.h"
#include "AAX_Library.h"

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace aaxhost {

// ---------------------------------------------------------------------------
// Recording description side.

// Every description operation the recording host answers.
enum class Op : int {
  CreateEffectDescriptor,
  RegisterEffect,
  SetVendorName,
  AppendPackageName,
  SetBundleVersion,
  NewComponentDescriptor,
  AddComponent,
  AppendEffectName,
  AppendCategory,
  RegisterProcedure,
  AddAudioIn,
  AddAudioOut,
  AddAudioBufferLength,
  AddMIDINode,
  AddPrivateData,
  AddMeters,
  AddAuxOutputStem,
  NewPropertyMap,
  AddProcessProc,
  AddProperty,
  Count
};
const char* OpName(Op op);

// Shared by a collection and everything made from it: call counts, the call
// log and the planned failures.
class Recorder {
 public:
  Recorder();
  // Makes call number `occurrence` (0-based, counted per operation over the
  // whole collection) of `op` fail with `result`; occurrence -1 makes every
  // call fail. Operations that hand out objects give null instead.
  void FailCall(Op op, int occurrence, AAX_Result result = AAX_ERROR_INVALID_ARGUMENT);
  // Counts a call and answers the planned result (AAX_SUCCESS when none).
  AAX_Result Enter(Op op);
  // Appends "Op(args)" to the log, with " -> result" when result is not success.
  void Log(Op op, const std::string& args, AAX_Result result);
  int Calls(Op op) const { return mCounts[int(op)]; }
  const std::vector<std::string>& Lines() const { return mLines; }
  AAX_CSelector NextSelector() { return ++mSelectors; }

 private:
  struct Rule {
    Op op;
    int occurrence;
    AAX_Result result;
  };
  std::vector<Rule> mRules;
  int mCounts[int(Op::Count)];
  std::vector<std::string> mLines;
  AAX_CSelector mSelectors = 0;
};

struct FieldRecord {
  enum class Kind { AudioIn, AudioOut, BufferLength, MIDINode, PrivateData, Meters };
  Kind kind = Kind::PrivateData;
  AAX_CFieldIndex field = -1;
  AAX_EMIDINodeType midiType = AAX_eMIDINodeType_LocalInput;  // MIDI node
  std::string name;                                           // MIDI node
  uint32_t mask = 0;                                          // MIDI node
  int32_t size = 0;                                           // private data
  uint32_t options = 0;                                       // private data
  std::vector<AAX_CTypeID> meterIds;                          // meters
};

struct AuxOutputRecord {
  AAX_CFieldIndex field;
  AAX_EStemFormat format;
  std::string name;
};

struct PropertyRecord {
  AAX_CPropertyID id;
  AAX_CPropertyValue value;
};

class RecordingPropertyMap final : public AAX_IPropertyMap {
 public:
  explicit RecordingPropertyMap(Recorder* recorder) : mRecorder(recorder) {}
  AAX_Result AddProperty(AAX_CPropertyID id, AAX_CPropertyValue value) override;
  AAX_CBoolean GetProperty(AAX_CPropertyID id, AAX_CPropertyValue* value) const override;

  bool Has(AAX_CPropertyID id) const;
  AAX_CPropertyValue Value(AAX_CPropertyID id, AAX_CPropertyValue fallback = 0) const;

  std::vector<PropertyRecord> entries;  // in the order added; a repeated id adds another entry

 private:
  Recorder* mRecorder;
};

struct ProcessProcRecord {
  AAX_CProcessProc proc;
  RecordingPropertyMap* properties;
  AAX_CInstanceInitProc initProc;
  AAX_CBackgroundProc backgroundProc;
  AAX_CSelector selector;
};

class RecordingComponent final : public AAX_IComponentDescriptor {
 public:
  explicit RecordingComponent(Recorder* recorder) : mRecorder(recorder) {}
  AAX_Result AddAudioIn(AAX_CFieldIndex field) override;
  AAX_Result AddAudioOut(AAX_CFieldIndex field) override;
  AAX_Result AddAudioBufferLength(AAX_CFieldIndex field) override;
  AAX_Result AddMIDINode(AAX_CFieldIndex field, AAX_EMIDINodeType type, const char* name,
                         uint32_t mask) override;
  AAX_Result AddPrivateData(AAX_CFieldIndex field, int32_t size, uint32_t options) override;
  AAX_Result AddMeters(AAX_CFieldIndex field, const AAX_CTypeID* ids, uint32_t count) override;
  AAX_Result AddAuxOutputStem(AAX_CFieldIndex field, AAX_EStemFormat format, const char* name) override;
  AAX_IPropertyMap* NewPropertyMap() override;
  AAX_Result AddProcessProc_Native(AAX_CProcessProc proc, AAX_IPropertyMap* properties,
                                   AAX_CInstanceInitProc initProc, AAX_CBackgroundProc backgroundProc,
                                   AAX_CSelector* selectorOut) override;

  const FieldRecord* FindField(AAX_CFieldIndex field) const;
  // The first render procedure accepted, or null.
  const ProcessProcRecord* NativeProc() const;

  std::vector<FieldRecord> fields;  // context fields in declaration order
  std::vector<AuxOutputRecord> auxOutputs;
  std::vector<std::unique_ptr<RecordingPropertyMap>> propertyMaps;  // every map made, in order
  std::vector<ProcessProcRecord> processProcs;

 private:
  AAX_Result CheckField(AAX_CFieldIndex field) const;
  AAX_Result AddField(Op op, FieldRecord record, AAX_Result refusal, const std::string& args);
  Recorder* mRecorder;
};

struct ProcedureRecord {
  AAX_CCreateObjectProc proc;
  AAX_CProcID id;
};

class RecordingEffect final : public AAX_IEffectDescriptor {
 public:
  explicit RecordingEffect(Recorder* recorder) : mRecorder(recorder) {}
  AAX_IComponentDescriptor* NewComponentDescriptor() override;
  AAX_Result AddComponent(AAX_IComponentDescriptor* component) override;
  AAX_Result AppendEffectName(const char* name) override;
  AAX_Result AppendCategory(uint32_t categoryBits) override;
  AAX_Result RegisterProcedure(AAX_CCreateObjectProc proc, AAX_CProcID procId) override;

  // The create procedure registered under procId, or null.
  AAX_CCreateObjectProc Procedure(AAX_CProcID procId) const;

  std::vector<std::string> names;
  std::vector<uint32_t> categories;
  std::vector<std::unique_ptr<RecordingComponent>> madeComponents;  // every descriptor made
  std::vector<RecordingComponent*> components;                      // those added, in order
  std::vector<ProcedureRecord> procedures;

 private:
  Recorder* mRecorder;
};

struct RegisteredEffect {
  std::string id;
  RecordingEffect* effect;
};

class RecordingCollection final : public AAX_ICollection {
 public:
  AAX_IEffectDescriptor* CreateEffectDescriptor() override;
  AAX_Result RegisterEffect(const char* effectId, AAX_IEffectDescriptor* effect) override;
  AAX_Result SetVendorName(const char* name) override;
  AAX_Result AppendPackageName(const char* name) override;
  AAX_Result SetBundleVersion(uint32_t version) override;

  void FailCall(Op op, int occurrence, AAX_Result result = AAX_ERROR_INVALID_ARGUMENT) {
    recorder.FailCall(op, occurrence, result);
  }
  int Calls(Op op) const { return recorder.Calls(op); }
  const std::vector<std::string>& Log() const { return recorder.Lines(); }
  // The registered effect with that identifier, or null.
  const RegisteredEffect* FindEffect(const std::string& id) const;

  Recorder recorder;
  std::vector<std::unique_ptr<RecordingEffect>> madeEffects;  // every descriptor made
  std::vector<RegisteredEffect> effects;                      // those registered, in order
  std::vector<std::string> vendorNames;                       // every name set, in order
  std::vector<std::string> packageNames;
  std::vector<uint32_t> bundleVersions;                       // every version set, in order
};

// ---------------------------------------------------------------------------
// Host services.

class RecordingHostServices final : public AAX_IHostServices {
 public:
  struct Report {
    std::string file;
    int32_t line;
    std::string condition;
    int32_t flags;
  };
  AAX_Result HandleAssertFailure(const char* file, int32_t line, const char* condition,
                                 int32_t flags) override;
  std::vector<Report> Reports() const;  // a copy, safe while others report

 private:
  mutable std::mutex mMutex;
  std::vector<Report> mReports;
};

// ---------------------------------------------------------------------------
// Loading a module.

class Module {
 public:
  Module() = default;
  ~Module() { Unload(); }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // LoadLibrary and resolve the seven entry points; false with Error() when
  // the module does not load or lacks one of them (it is then unloaded).
  bool Load(const std::string& path);
  void Unload();
  HMODULE Handle() const { return mHandle; }
  const std::string& Error() const { return mError; }
  // True when address lies inside the module's loaded image.
  bool Contains(const void* address) const;

  AAX_ACFRegisterPluginProc registerPlugin = nullptr;
  AAX_ACFRegisterComponentProc registerComponent = nullptr;
  AAX_ACFGetClassFactoryProc getClassFactory = nullptr;
  AAX_ACFCanUnloadNowProc canUnloadNow = nullptr;
  AAX_ACFStartupProc startup = nullptr;
  AAX_ACFShutdownProc shutdown = nullptr;
  AAX_ACFGetSDKVersionProc getSDKVersion = nullptr;

 private:
  HMODULE mHandle = nullptr;
  std::string mError;
};

// ---------------------------------------------------------------------------
// Instances.

// Runs the effect's create procedure procId; null when there is none or it
// gave none. The object is the host's; destroying it runs the module's code.
std::unique_ptr<AAX_IObject> CreateObject(const RecordingEffect& effect, AAX_CProcID procId);

// The host's context of one instance, with settable answers. Value requests
// are recorded and answered at once by calling UpdateParameterNormalizedValue
// on the attached parameters object (when one is attached).
class HostController final : public AAX_IController {
 public:
  struct Request {
    enum class Kind { Touch, Value, Release };
    Kind kind;
    std::string id;
    double value;  // Value requests only
  };

  AAX_Result GetSampleRate(double* sampleRate) const override;
  AAX_Result GetInputStemFormat(AAX_EStemFormat* format) const override;
  AAX_Result GetOutputStemFormat(AAX_EStemFormat* format) const override;
  AAX_Result GetMaxBufferLength(int32_t* samples) const override;
  AAX_Result GetSignalLatency(int32_t* samples) const override;
  AAX_Result SetSignalLatency(int32_t samples) override;
  AAX_Result TouchParameter(const char* parameterId) override;
  AAX_Result RequestParameterValue(const char* parameterId, double normalizedValue) override;
  AAX_Result ReleaseParameter(const char* parameterId) override;

  void Attach(AAX_IEffectParameters* parameters) { mParameters = parameters; }

  double sampleRate = 48000.0;
  AAX_EStemFormat inputStem = AAX_eStemFormat_Stereo;
  AAX_EStemFormat outputStem = AAX_eStemFormat_Stereo;
  int32_t maxBufferLength = 1024;
  int32_t latency = 0;
  std::vector<Request> requests;

 private:
  AAX_IEffectParameters* mParameters = nullptr;
};

// One instance as a host holds it: the parameters object made by create
// procedure 0 and initialised with its own controller. The destructor
// uninitialises and deletes it; destroy the instance's context blocks first.
class HostInstance {
 public:
  HostInstance() = default;
  ~HostInstance() { Release(); }
  HostInstance(const HostInstance&) = delete;
  HostInstance& operator=(const HostInstance&) = delete;

  // Creates and initialises the object; AAX_ERROR_NULL_OBJECT when the
  // effect has no procedure 0 or it gives nothing that is an
  // AAX_IEffectParameters, else Initialize's result (the object is then released).
  AAX_Result Create(const RecordingEffect& effect);
  void Release();
  AAX_IEffectParameters* Parameters() const { return mParameters; }

  HostController controller;  // set its answers before Create

 private:
  std::unique_ptr<AAX_IObject> mObject;
  AAX_IEffectParameters* mParameters = nullptr;
  bool mInitialized = false;
};

// Identifier texts of a parameters object's parameters, by index.
std::vector<std::string> ParameterIds(AAX_IEffectParameters& parameters);
// The parameter with that identifier text, or null.
AAX_IParameter* FindParameter(AAX_IEffectParameters& parameters, const std::string& id);

// The host's transport with settable answers (set them between render calls).
class HostTransport final : public AAX_ITransport {
 public:
  AAX_Result GetCurrentNativeSampleLocation(int64_t* sampleLocation) const override;
  AAX_Result GetCurrentTempo(double* beatsPerMinute) const override;
  AAX_Result GetCurrentMeter(int32_t* numerator, int32_t* denominator) const override;
  AAX_Result IsTransportPlaying(AAX_CBoolean* playing) const override;
  AAX_Result GetCurrentTickPosition(int64_t* ticks) const override;
  AAX_Result GetCurrentLoopPosition(AAX_CBoolean* looping, int64_t* loopStartTick,
                                    int64_t* loopEndTick) const override;

  // Moves the sample location by frames and the tick position to match the tempo.
  void Advance(int32_t frames, double sampleRate);

  int64_t sampleLocation = 0;
  double tempo = 120.0;
  int32_t meterNumerator = 4;
  int32_t meterDenominator = 4;
  bool playing = false;
  int64_t tickPosition = 0;
  bool looping = false;
  int64_t loopStartTick = 0;
  int64_t loopEndTick = 0;
};

// One instance's context block with the buffers behind its slots.
class InstanceContext {
 public:
  InstanceContext() = default;
  ~InstanceContext();
  InstanceContext(const InstanceContext&) = delete;
  InstanceContext& operator=(const InstanceContext&) = delete;

  // Builds the block the component's fields describe: audio buffers of
  // maxFrames samples with the channel counts of its render procedure's stem
  // properties, the sample count, the transport node pointing at transport,
  // zeroed private-data areas handed to parameters->ResetFieldData, MIDI
  // nodes with empty streams, zeroed meters; then runs the render
  // procedure's init hook (Add). Fails when the component has no render
  // procedure, maxFrames is not positive, or ResetFieldData fails (its result).
  AAX_Result Build(const RecordingComponent& component, AAX_IEffectParameters* parameters,
                   AAX_ITransport* transport, int32_t maxFrames);

  void* Block() { return mSlots; }
  void* Slot(AAX_CFieldIndex field) const { return mSlots[field]; }
  // Overwrites a slot, to show how a render procedure copes with it.
  void SetSlot(AAX_CFieldIndex field, void* value) { mSlots[field] = value; }
  int InputChannels() const { return int(mInputs.size()); }
  int OutputChannels() const { return int(mOutputs.size()); }
  int32_t MaxFrames() const { return mMaxFrames; }
  float* Input(int channel) { return mInputs[size_t(channel)].data(); }
  float* Output(int channel) { return mOutputs[size_t(channel)].data(); }
  void FillOutputs(float sentinel);
  // Private-data area of a field, or null when the field is not private data.
  void* PrivateData(AAX_CFieldIndex field) const;
  float* Meters() { return mMeters.empty() ? nullptr : mMeters.data(); }
  int32_t SampleCount() const { return mSampleCount; }
  void SetSampleCount(int32_t frames) { mSampleCount = frames; }

 private:
  void* mSlots[AAX_kMaxFieldIndex + 1] = {};
  std::vector<std::vector<float>> mInputs, mOutputs;
  std::vector<const float*> mInputPointers;
  std::vector<float*> mOutputPointers;
  int32_t mSampleCount = 0;
  int32_t mMaxFrames = 0;
  AAX_ITransport* mTransport = nullptr;
  AAX_SMIDIStream mEmptyStream = {};
  std::vector<std::unique_ptr<std::max_align_t[]>> mPrivateAreas;
  std::vector<AAX_CFieldIndex> mPrivateFields;
  std::vector<float> mMeters;
  AAX_CInstanceInitProc mInitProc = nullptr;
  bool mBuilt = false;
};

// Calls proc once with the instances as one batch, each with frames samples.
// AAX_ERROR_INVALID_ARGUMENT without a call when frames is negative or above
// an instance's MaxFrames; AAX_ERROR_NULL_OBJECT for a null proc.
AAX_Result RenderBatch(AAX_CProcessProc proc, const std::vector<InstanceContext*>& instances,
                       int32_t frames);

// ---------------------------------------------------------------------------
// Chunk records.

// A chunk record with room for `capacity` data bytes: fSize = capacity (the
// room, as hosts hand a record to GetChunk), the rest of the header zeroed,
// data filled with kDataSentinel and kGuardBytes of kGuardSentinel behind
// it, so unwritten data and overruns show.
class ChunkRecord {
 public:
  static constexpr uint8_t kDataSentinel = 0xCD;
  static constexpr uint8_t kGuardSentinel = 0xAB;
  static constexpr size_t kGuardBytes = 16;

  explicit ChunkRecord(uint32_t capacity);
  // A record carrying exactly these bytes under chunkId (fSize = size).
  static ChunkRecord WithData(AAX_CTypeID chunkId, const void* data, uint32_t size);

  AAX_SPlugInChunk* get() { return reinterpret_cast<AAX_SPlugInChunk*>(mBytes.data()); }
  const AAX_SPlugInChunk* get() const {
    return reinterpret_cast<const AAX_SPlugInChunk*>(mBytes.data());
  }
  uint32_t Capacity() const { return mCapacity; }
  // The fSize data bytes; empty when fSize is negative or above the capacity.
  std::vector<uint8_t> Data() const;
  // Header and data area, to compare a record before and after a call.
  std::vector<uint8_t> Bytes() const;
  bool GuardIntact() const;

 private:
  std::vector<uint8_t> mBytes;
  uint32_t mCapacity;
};

// Asks for a chunk as a host saves it: its size, then the chunk into a
// fresh record of that size. Returns the first failing result.
AAX_Result ReadChunk(AAX_IEffectParameters& parameters, AAX_CTypeID chunkId,
                     std::unique_ptr<ChunkRecord>* record);

// ---------------------------------------------------------------------------
// A native window to attach an editor to: a hidden top-level window where the
// system can make one, else a message-only window (wine without a display
// makes only those, and no child windows inside them).
class HostWindow {
 public:
  HostWindow();
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  HWND Handle() const { return mWindow; }  // null when none could be made
  bool IsMessageOnly() const { return mMessageOnly; }

 private:
  HWND mWindow = nullptr;
  bool mMessageOnly = false;
};

}  // namespace aaxhost
