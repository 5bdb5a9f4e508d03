// The interfaces between an AAX host and a plug-in module.
//
// All are abstract C++ classes called through their virtual tables; host and
// module are built with the same compiler, so the table layout is shared. The
// order of the operations in each class is part of the binary interface: new
// operations go at the end of a class, never between existing ones.
//
// Description side (host implements, module calls while registering):
//   AAX_ICollection, AAX_IEffectDescriptor, AAX_IComponentDescriptor,
//   AAX_IPropertyMap, AAX_IHostServices.
// Instance side (host implements): AAX_IController, AAX_ITransport.
// Instance side (module implements): AAX_IObject and its kinds
//   AAX_IEffectParameters and AAX_IEffectGUI, and AAX_IParameter.
#pragma once

#include "AAX.h"
#include "AAX_Context.h"

class AAX_IObject;
class AAX_IEffectParameters;
class AAX_IEffectGUI;

// Create procedure an effect registers (AAX_IEffectDescriptor::RegisterProcedure):
// returns a new object of the kind its procedure id names, or null when it
// could not be made. The host owns the result and deletes it.
// main thread, whenever the host creates an instance or an editor
typedef AAX_IObject* (*AAX_CCreateObjectProc)();

// ===========================================================================
// Description side.

// An ordered set of component properties.
class AAX_IPropertyMap {
 public:
  // host's registration thread, while describing
  virtual AAX_Result AddProperty(AAX_CPropertyID id, AAX_CPropertyValue value) = 0;
  // Value of a property added before; false (0) when there is none.
  // host's registration thread, while describing
  virtual AAX_CBoolean GetProperty(AAX_CPropertyID id, AAX_CPropertyValue* value) const = 0;

 protected:
  ~AAX_IPropertyMap() = default;  // owned by the host
};

// One processing component of an effect: its context fields, its auxiliary
// outputs and its render procedure with the properties it runs under.
class AAX_IComponentDescriptor {
 public:
  // Audio input channels (slot: const float* const*).
  // host's registration thread, while describing
  virtual AAX_Result AddAudioIn(AAX_CFieldIndex field) = 0;
  // Audio output channels (slot: float* const*).
  // host's registration thread, while describing
  virtual AAX_Result AddAudioOut(AAX_CFieldIndex field) = 0;
  // Sample count of each render call (slot: const int32_t*).
  // host's registration thread, while describing
  virtual AAX_Result AddAudioBufferLength(AAX_CFieldIndex field) = 0;
  // A MIDI node of the given type; mask is the event mask of a global or
  // transport node and the channel mask of a local one. The host copies name.
  // host's registration thread, while describing
  virtual AAX_Result AddMIDINode(AAX_CFieldIndex field, AAX_EMIDINodeType type,
                                 const char* name, uint32_t mask) = 0;
  // size bytes of per-instance data owned by the host (size > 0); options 0.
  // host's registration thread, while describing
  virtual AAX_Result AddPrivateData(AAX_CFieldIndex field, int32_t size, uint32_t options) = 0;
  // count meters with the given identifiers (the host copies them).
  // host's registration thread, while describing
  virtual AAX_Result AddMeters(AAX_CFieldIndex field, const AAX_CTypeID* ids, uint32_t count) = 0;
  // An auxiliary output stem. It occupies no context slot of its own.
  // host's registration thread, while describing
  virtual AAX_Result AddAuxOutputStem(AAX_CFieldIndex field, AAX_EStemFormat format,
                                      const char* name) = 0;
  // A new empty property map owned by this component; null when refused.
  // host's registration thread, while describing
  virtual AAX_IPropertyMap* NewPropertyMap() = 0;
  // The native render procedure and the properties it runs under (a map made
  // by this component). initProc, backgroundProc and selectorOut may be null;
  // when selectorOut is given the host writes the procedure's selector there.
  // host's registration thread, while describing
  virtual AAX_Result AddProcessProc_Native(AAX_CProcessProc proc, AAX_IPropertyMap* properties,
                                           AAX_CInstanceInitProc initProc,
                                           AAX_CBackgroundProc backgroundProc,
                                           AAX_CSelector* selectorOut) = 0;

 protected:
  ~AAX_IComponentDescriptor() = default;  // owned by the host
};

// One effect: names, categories, components and create procedures.
class AAX_IEffectDescriptor {
 public:
  // A new empty component descriptor owned by this effect; null when refused.
  // It becomes part of the effect only through AddComponent.
  // host's registration thread, while describing
  virtual AAX_IComponentDescriptor* NewComponentDescriptor() = 0;
  // Adds a component made by NewComponentDescriptor of this effect.
  // host's registration thread, while describing
  virtual AAX_Result AddComponent(AAX_IComponentDescriptor* component) = 0;
  // Adds one name of the effect (names from long to short). The host copies it.
  // host's registration thread, while describing
  virtual AAX_Result AppendEffectName(const char* name) = 0;
  // Adds category bits; 0 declares no category.
  // host's registration thread, while describing
  virtual AAX_Result AppendCategory(uint32_t categoryBits) = 0;
  // Registers a create procedure under its id (AAX_eProcID_...).
  // host's registration thread, while describing
  virtual AAX_Result RegisterProcedure(AAX_CCreateObjectProc proc, AAX_CProcID procId) = 0;

 protected:
  ~AAX_IEffectDescriptor() = default;  // owned by the host
};

// What the host collects from a module at registration.
class AAX_ICollection {
 public:
  // A new empty effect descriptor kept by the collection; null when refused.
  // host's registration thread, while describing
  virtual AAX_IEffectDescriptor* CreateEffectDescriptor() = 0;
  // Adds the described effect under its identifier text (copied).
  // host's registration thread, while describing
  virtual AAX_Result RegisterEffect(const char* effectId, AAX_IEffectDescriptor* effect) = 0;
  // host's registration thread, while describing
  virtual AAX_Result SetVendorName(const char* name) = 0;
  // host's registration thread, while describing
  virtual AAX_Result AppendPackageName(const char* name) = 0;
  // host's registration thread, while describing
  virtual AAX_Result SetBundleVersion(uint32_t version) = 0;

 protected:
  ~AAX_ICollection() = default;  // owned by the host
};

// Services the host lends a module (ACFStartup, ACFRegisterPlugin).
enum : int32_t {
  AAX_eAssertFlags_Report = 1,  // record the failed assertion and carry on
};
class AAX_IHostServices {
 public:
  // A failed assertion in the module. The texts are only valid during the call.
  // any thread, while the module holds the services
  virtual AAX_Result HandleAssertFailure(const char* file, int32_t line, const char* condition,
                                         int32_t flags) = 0;

 protected:
  ~AAX_IHostServices() = default;  // owned by the host
};

// ===========================================================================
// Instance side, host objects.

// The host's transport, reached through a transport MIDI node's slot.
// Positions are those of the first sample of the current render call.
class AAX_ITransport {
 public:
  // Timeline position in samples.
  // audio thread, while processing
  virtual AAX_Result GetCurrentNativeSampleLocation(int64_t* sampleLocation) const = 0;
  // audio thread, while processing
  virtual AAX_Result GetCurrentTempo(double* beatsPerMinute) const = 0;
  // audio thread, while processing
  virtual AAX_Result GetCurrentMeter(int32_t* numerator, int32_t* denominator) const = 0;
  // audio thread, while processing
  virtual AAX_Result IsTransportPlaying(AAX_CBoolean* playing) const = 0;
  // Musical position in ticks, AAX_kTicksPerQuarterNote to a quarter note.
  // audio thread, while processing
  virtual AAX_Result GetCurrentTickPosition(int64_t* ticks) const = 0;
  // Loop state and the loop's bounds in ticks.
  // audio thread, while processing
  virtual AAX_Result GetCurrentLoopPosition(AAX_CBoolean* looping, int64_t* loopStartTick,
                                            int64_t* loopEndTick) const = 0;

 protected:
  ~AAX_ITransport() = default;  // owned by the host
};
constexpr int64_t AAX_kTicksPerQuarterNote = 960000;

// The host's side of one plug-in instance, handed over at initialisation.
class AAX_IController {
 public:
  // any thread, while the instance is initialised
  virtual AAX_Result GetSampleRate(double* sampleRate) const = 0;
  // Stem formats of the component the host runs this instance with.
  // any thread, while the instance is initialised
  virtual AAX_Result GetInputStemFormat(AAX_EStemFormat* format) const = 0;
  // any thread, while the instance is initialised
  virtual AAX_Result GetOutputStemFormat(AAX_EStemFormat* format) const = 0;
  // Largest sample count of a render call.
  // any thread, while the instance is initialised
  virtual AAX_Result GetMaxBufferLength(int32_t* samples) const = 0;
  // main thread, while the instance is initialised
  virtual AAX_Result GetSignalLatency(int32_t* samples) const = 0;
  // main thread, while the instance is initialised
  virtual AAX_Result SetSignalLatency(int32_t samples) = 0;
  // The plug-in (usually its editor) starts, makes and ends a change of a
  // parameter. The host answers a value request by calling
  // AAX_IEffectParameters::UpdateParameterNormalizedValue, possibly before
  // RequestParameterValue returns; only that call changes the value.
  // main thread, while the instance is initialised
  virtual AAX_Result TouchParameter(const char* parameterId) = 0;
  // main thread, while the instance is initialised
  virtual AAX_Result RequestParameterValue(const char* parameterId, double normalizedValue) = 0;
  // main thread, while the instance is initialised
  virtual AAX_Result ReleaseParameter(const char* parameterId) = 0;

 protected:
  ~AAX_IController() = default;  // owned by the host
};

// ===========================================================================
// Instance side, module objects.

// Base of every object a create procedure makes. The host deletes such an
// object with `delete`; the virtual destructor runs the module's own code, so
// the memory goes back to the module's allocator. The module counts its live
// objects (ACFCanUnloadNow), so these two special members live in the library.
class AAX_IObject {
 public:
  AAX_IObject();
  AAX_IObject(const AAX_IObject&);
  AAX_IObject& operator=(const AAX_IObject&) = default;
  virtual ~AAX_IObject();

  // The object as the kind a create procedure promises, or null when it is
  // not of that kind. Hosts use these instead of casts.
  // any thread
  virtual AAX_IEffectParameters* AsEffectParameters() { return nullptr; }
  // any thread
  virtual AAX_IEffectGUI* AsEffectGUI() { return nullptr; }
};

// A parameter as the host sees it. Owned by its AAX_IEffectParameters object
// and valid as long as that object. The host changes values only through
// AAX_IEffectParameters::UpdateParameterNormalizedValue.
class AAX_IParameter {
 public:
  // Identifier text, unique within the effect.
  // any thread
  virtual const char* Identifier() const = 0;
  // any thread
  virtual const char* Name() const = 0;
  // Current value in [0, 1].
  // any thread
  virtual double GetNormalizedValue() const = 0;
  // any thread
  virtual double GetNormalizedDefaultValue() const = 0;
  // Number of distinct values (2 for a switch); 0 for a continuous parameter.
  // any thread
  virtual int32_t GetNumberOfSteps() const = 0;
  // Display text of a normalized value, NUL-terminated, cut to capacity bytes.
  // main thread
  virtual AAX_Result GetValueString(double normalizedValue, char* text, int32_t capacity) const = 0;
  // any thread
  virtual AAX_CBoolean IsAutomatable() const = 0;

 protected:
  ~AAX_IParameter() = default;
};

// The plug-in's parameters object: the host's handle on one instance
// (create procedure AAX_eProcID_EffectParameters).
class AAX_IEffectParameters : public AAX_IObject {
 public:
  AAX_IEffectParameters* AsEffectParameters() final { return this; }

  // The host's context of this instance (kept by the host until Uninitialize).
  // main thread, once after creation, before any other operation
  virtual AAX_Result Initialize(AAX_IController* controller) = 0;
  // main thread, once before the host deletes the object; no render call runs
  virtual AAX_Result Uninitialize() = 0;

  // Parameters, index 0 to count - 1; indices and objects stay fixed.
  // any thread but the audio thread, while initialised
  virtual AAX_Result GetNumberOfParameters(int32_t* count) = 0;
  // any thread but the audio thread, while initialised
  virtual AAX_Result GetParameter(int32_t index, AAX_IParameter** parameter) = 0;
  // any thread but the audio thread, while initialised
  virtual AAX_Result GetParameterNormalizedValue(const char* parameterId, double* value) = 0;
  // The host sets a parameter (automation, a control surface, or its answer
  // to AAX_IController::RequestParameterValue).
  // main thread, while initialised
  virtual AAX_Result UpdateParameterNormalizedValue(const char* parameterId, double value) = 0;
  // A counter that grows whenever the plug-in's state changed in a way the
  // host should save (e.g. a chunk was set).
  // main thread, while initialised
  virtual AAX_Result GetNumberOfChanges(int32_t* changes) = 0;

  // State chunks, in this order: how many, their identifiers, a chunk's size
  // in data bytes, write a chunk into a record, apply a record, and compare
  // a record with the current state.
  // main thread, while initialised
  virtual AAX_Result GetNumberOfChunks(int32_t* count) = 0;
  // main thread, while initialised
  virtual AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkId) = 0;
  // main thread, while initialised
  virtual AAX_Result GetChunkSize(AAX_CTypeID chunkId, uint32_t* size) = 0;
  // On entry the record's fSize holds the data bytes it has room for (at
  // least what GetChunkSize answered for this id just before). The plug-in
  // writes at most that many, sets fSize to the count written and may set
  // the other header fields; a chunk that does not fit is refused with
  // AAX_ERROR_INCORRECT_CHUNK_SIZE.
  // main thread, while initialised
  virtual AAX_Result GetChunk(AAX_CTypeID chunkId, AAX_SPlugInChunk* chunk) = 0;
  // The record holds fSize data bytes; a negative fSize makes it malformed.
  // main thread, while initialised
  virtual AAX_Result SetChunk(AAX_CTypeID chunkId, const AAX_SPlugInChunk* chunk) = 0;
  // The record holds fSize data bytes, as for SetChunk.
  // main thread, while initialised
  virtual AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, AAX_CBoolean* isEqual) = 0;

  // The host hands over a private-data field of a new context block (size
  // bytes, zeroed) for the plug-in to fill before the first render call.
  // main thread, while initialised, before the block's first render call
  virtual AAX_Result ResetFieldData(AAX_CFieldIndex field, void* data, uint32_t size) = 0;
};

// The plug-in's editor object (create procedure AAX_eProcID_EffectGUI).
class AAX_IEffectGUI : public AAX_IObject {
 public:
  AAX_IEffectGUI* AsEffectGUI() final { return this; }

  // The instance this editor belongs to; both stay valid until Uninitialize.
  // main thread, once after creation, before any other operation
  virtual AAX_Result Initialize(AAX_IEffectParameters* parameters, AAX_IController* controller) = 0;
  // main thread, once before the host deletes the object; the view is detached
  virtual AAX_Result Uninitialize() = 0;
  // main thread, while initialised
  virtual AAX_Result GetViewSize(AAX_SViewSize* size) = 0;
  // Builds the view inside the host's native window (an HWND on Windows).
  // main thread, while initialised and not attached
  virtual AAX_Result AttachView(void* nativeParentWindow) = 0;
  // main thread, while attached
  virtual AAX_Result DetachView() = 0;
  // Periodic idle call for redrawing.
  // main thread, while attached
  virtual AAX_Result TimerWakeup() = 0;
  // The host changed a parameter's value.
  // main thread, while initialised
  virtual AAX_Result ParameterUpdated(const char* parameterId) = 0;
};
