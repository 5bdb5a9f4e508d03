// Host services, module loading, instances and chunk records of the test host.
#include "aaxhost/AAXHost.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace aaxhost {

// --- Host services ---------------------------------------------------------

AAX_Result RecordingHostServices::HandleAssertFailure(const char* file, int32_t line,
                                                      const char* condition, int32_t flags) {
  // The lock orders reports that arrive from several threads at once. A null file or condition is
  // stored as "(null)", and the call always answers success.
  std::lock_guard<std::mutex> lock(mMutex);
  mReports.push_back({file ? file : "(null)", line, condition ? condition : "(null)", flags});
  return AAX_SUCCESS;
}

std::vector<RecordingHostServices::Report> RecordingHostServices::Reports() const {
  // The copy is taken under the same lock, so the caller can read it while other threads go on
  // appending.
  std::lock_guard<std::mutex> lock(mMutex);
  return mReports;
}

// --- Module ----------------------------------------------------------------

namespace {
// Looks up one export by name. On failure it appends the name to a comma-separated list, so Load
// can name every absent entry point in one message. For example, missing ACFStartup and
// ACFShutdown gives "ACFStartup, ACFShutdown".
template <typename T>
bool Resolve(HMODULE module, const char* name, T* target, std::string* missing) {
  FARPROC address = GetProcAddress(module, name);
  if (!address) {
    *missing += std::string(missing->empty() ? "" : ", ") + name;
    return false;
  }
  *target = reinterpret_cast<T>(reinterpret_cast<void*>(address));
  return true;
}
}  // namespace

bool Module::Load(const std::string& path) {
  // Unloading first means a second Load frees the module loaded before and clears its entry
  // points.
  Unload();
  mHandle = LoadLibraryA(path.c_str());
  if (!mHandle) {
    mError = "LoadLibrary failed for " + path + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  std::string missing;
  // The results are combined with &= rather than &&, so all seven lookups run and the message
  // lists every missing name, not just the first.
  bool ok = Resolve(mHandle, "ACFRegisterPlugin", &registerPlugin, &missing);
  ok &= Resolve(mHandle, "ACFRegisterComponent", &registerComponent, &missing);
  ok &= Resolve(mHandle, "ACFGetClassFactory", &getClassFactory, &missing);
  ok &= Resolve(mHandle, "ACFCanUnloadNow", &canUnloadNow, &missing);
  ok &= Resolve(mHandle, "ACFStartup", &startup, &missing);
  ok &= Resolve(mHandle, "ACFShutdown", &shutdown, &missing);
  ok &= Resolve(mHandle, "ACFGetSDKVersion", &getSDKVersion, &missing);
  if (!ok) {
    mError = "missing entry points: " + missing;
    // A partly resolved module is freed and all seven pointers are reset, so a failed Load leaves
    // nothing callable. mError is set before this and Unload does not touch it.
    Unload();
    return false;
  }
  // Clears the message left by an earlier failed Load.
  mError.clear();
  return true;
}

// May be called when nothing is loaded; the destructor and Load both rely on that.
void Module::Unload() {
  if (mHandle) FreeLibrary(mHandle);
  mHandle = nullptr;
  registerPlugin = nullptr;
  registerComponent = nullptr;
  getClassFactory = nullptr;
  canUnloadNow = nullptr;
  startup = nullptr;
  shutdown = nullptr;
  getSDKVersion = nullptr;
}

namespace {
// Finds the NT headers of a loaded image: the DOS header at the module base gives e_lfanew, the
// offset of the NT headers from that base. Gives null when either signature does not match.
const IMAGE_NT_HEADERS* NtHeaders(HMODULE module) {
  const auto* base = reinterpret_cast<const uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return nt->Signature == IMAGE_NT_SIGNATURE ? nt : nullptr;
}
}  // namespace

bool Module::Contains(const void* address) const {
  if (!mHandle) return false;
  const IMAGE_NT_HEADERS* nt = NtHeaders(mHandle);
  if (!nt) return false;
  const auto begin = reinterpret_cast<uintptr_t>(mHandle);
  const auto at = reinterpret_cast<uintptr_t>(address);
  // The image covers [base, base + SizeOfImage), so an address equal to the end counts as outside.
  return at >= begin && at < begin + nt->OptionalHeader.SizeOfImage;
}

// --- Instances -------------------------------------------------------------

std::unique_ptr<AAX_IObject> CreateObject(const RecordingEffect& effect, AAX_CProcID procId) {
  AAX_CCreateObjectProc proc = effect.Procedure(procId);
  // The unique_ptr owns whatever the create procedure returns. When no procedure is registered
  // under procId, nothing is called and the pointer is empty.
  return std::unique_ptr<AAX_IObject>(proc ? proc() : nullptr);
}

// Each getter refuses a null out-pointer with AAX_ERROR_NULL_OBJECT and otherwise copies its
// settable field.
AAX_Result HostController::GetSampleRate(double* value) const {
  if (!value) return AAX_ERROR_NULL_OBJECT;
  *value = sampleRate;
  return AAX_SUCCESS;
}

AAX_Result HostController::GetInputStemFormat(AAX_EStemFormat* format) const {
  if (!format) return AAX_ERROR_NULL_OBJECT;
  *format = inputStem;
  return AAX_SUCCESS;
}

AAX_Result HostController::GetOutputStemFormat(AAX_EStemFormat* format) const {
  if (!format) return AAX_ERROR_NULL_OBJECT;
  *format = outputStem;
  return AAX_SUCCESS;
}

AAX_Result HostController::GetMaxBufferLength(int32_t* samples) const {
  if (!samples) return AAX_ERROR_NULL_OBJECT;
  *samples = maxBufferLength;
  return AAX_SUCCESS;
}

AAX_Result HostController::GetSignalLatency(int32_t* samples) const {
  if (!samples) return AAX_ERROR_NULL_OBJECT;
  *samples = latency;
  return AAX_SUCCESS;
}

AAX_Result HostController::SetSignalLatency(int32_t samples) {
  // A negative latency is refused and leaves the stored latency unchanged.
  if (samples < 0) return AAX_ERROR_INVALID_ARGUMENT;
  latency = samples;
  return AAX_SUCCESS;
}

AAX_Result HostController::TouchParameter(const char* id) {
  if (!id) return AAX_ERROR_NULL_OBJECT;
  requests.push_back({Request::Kind::Touch, id, 0.0});
  return AAX_SUCCESS;
}

AAX_Result HostController::RequestParameterValue(const char* id, double value) {
  if (!id) return AAX_ERROR_NULL_OBJECT;
  // NaN is refused before anything is recorded. Any other value is recorded first and forwarded
  // second, so the request appears in requests even when the attached parameters object refuses
  // it, and that object's result becomes the answer.
  if (std::isnan(value)) return AAX_ERROR_INVALID_ARGUMENT;
  requests.push_back({Request::Kind::Value, id, value});
  return mParameters ? mParameters->UpdateParameterNormalizedValue(id, value) : AAX_SUCCESS;
}

AAX_Result HostController::ReleaseParameter(const char* id) {
  if (!id) return AAX_ERROR_NULL_OBJECT;
  requests.push_back({Request::Kind::Release, id, 0.0});
  return AAX_SUCCESS;
}

AAX_Result HostTransport::GetCurrentNativeSampleLocation(int64_t* value) const {
  if (!value) return AAX_ERROR_NULL_OBJECT;
  *value = sampleLocation;
  return AAX_SUCCESS;
}

AAX_Result HostTransport::GetCurrentTempo(double* value) const {
  if (!value) return AAX_ERROR_NULL_OBJECT;
  *value = tempo;
  return AAX_SUCCESS;
}

AAX_Result HostTransport::GetCurrentMeter(int32_t* numerator, int32_t* denominator) const {
  if (!numerator || !denominator) return AAX_ERROR_NULL_OBJECT;
  *numerator = meterNumerator;
  *denominator = meterDenominator;
  return AAX_SUCCESS;
}

AAX_Result HostTransport::IsTransportPlaying(AAX_CBoolean* value) const {
  if (!value) return AAX_ERROR_NULL_OBJECT;
  *value = playing ? 1 : 0;
  return AAX_SUCCESS;
}

AAX_Result HostTransport::GetCurrentTickPosition(int64_t* value) const {
  if (!value) return AAX_ERROR_NULL_OBJECT;
  *value = tickPosition;
  return AAX_SUCCESS;
}

AAX_Result HostTransport::GetCurrentLoopPosition(AAX_CBoolean* isLooping, int64_t* start,
                                                 int64_t* end) const {
  if (!isLooping || !start || !end) return AAX_ERROR_NULL_OBJECT;
  *isLooping = looping ? 1 : 0;
  *start = loopStartTick;
  *end = loopEndTick;
  return AAX_SUCCESS;
}

// Ticks advance by frames / rate seconds, times tempo / 60 beats per second, times ticks per
// quarter note, rounded. For example, 48000 frames at 48000 Hz and 120 bpm is one second, or two
// quarter notes, adding 2 * AAX_kTicksPerQuarterNote. A non-positive rate moves only the sample
// location.
void HostTransport::Advance(int32_t frames, double rate) {
  sampleLocation += frames;
  if (rate > 0.0)
    tickPosition += int64_t(std::llround(frames / rate * tempo / 60.0 * double(AAX_kTicksPerQuarterNote)));
}

InstanceContext::~InstanceContext() {
  // The Remove hook runs only for a block whose Build got past ResetFieldData, and it gets the
  // same slot array the Add hook got.
  if (mBuilt && mInitProc) mInitProc(mSlots, AAX_eComponentInstanceInitAction_Remove);
}

AAX_Result InstanceContext::Build(const RecordingComponent& component, AAX_IEffectParameters* parameters,
                                  AAX_ITransport* transport, int32_t maxFrames) {
  // A context builds only once; a second Build is refused so buffers and slots are not rebuilt
  // under an init hook that has already run.
  if (mBuilt) return AAX_ERROR_INVALID_ARGUMENT;
  const ProcessProcRecord* proc = component.NativeProc();
  if (!proc || !parameters) return AAX_ERROR_NULL_OBJECT;
  if (maxFrames <= 0) return AAX_ERROR_INVALID_ARGUMENT;
  mMaxFrames = maxFrames;
  mTransport = transport;
  mInitProc = proc->initProc;

  // Channel counts come from the render procedure's stem properties; a property that is absent
  // falls back to AAX_eStemFormat_None.
  const int inputs = AAX_StemFormatChannelCount(
      proc->properties->Value(AAX_eProperty_InputStemFormat, AAX_eStemFormat_None));
  const int outputs = AAX_StemFormatChannelCount(
      proc->properties->Value(AAX_eProperty_OutputStemFormat, AAX_eStemFormat_None));
  // Each channel gets maxFrames zeroed samples. The pointer arrays are filled afterwards, from the
  // finished channel vectors.
  mInputs.assign(size_t(inputs), std::vector<float>(size_t(maxFrames), 0.0f));
  mOutputs.assign(size_t(outputs), std::vector<float>(size_t(maxFrames), 0.0f));
  for (auto& channel : mInputs) mInputPointers.push_back(channel.data());
  for (auto& channel : mOutputs) mOutputPointers.push_back(channel.data());

  // Each declared field index selects the slot that receives the host-side storage for that
  // field's kind.
  for (const FieldRecord& field : component.fields) {
    void*& slot = mSlots[field.field];
    switch (field.kind) {
      case FieldRecord::Kind::AudioIn:
        // Audio slots hold the pointer arrays, with one float pointer per channel.
        slot = mInputPointers.data();
        break;
      case FieldRecord::Kind::AudioOut:
        slot = mOutputPointers.data();
        break;
      case FieldRecord::Kind::BufferLength:
        // This slot points at mSampleCount, which RenderBatch sets before every call, so the
        // plug-in reads the frame count of the current render.
        slot = &mSampleCount;
        break;
      case FieldRecord::Kind::MIDINode:
        // A transport node's slot points at mTransport, a pointer to the transport interface.
        // Every other MIDI node shares the one empty stream.
        slot = field.midiType == AAX_eMIDINodeType_Transport ? static_cast<void*>(&mTransport)
                                                             : static_cast<void*>(&mEmptyStream);
        break;
      case FieldRecord::Kind::PrivateData: {
        // The size is rounded up to whole max_align_t units so the area suits any type; with
        // 16-byte units, size 20 gives 2 units (32 bytes), and size 0 gives none. The trailing ()
        // zeroes the area.
        const size_t units = (size_t(field.size) + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
        mPrivateAreas.emplace_back(new std::max_align_t[units]());
        // mPrivateFields and mPrivateAreas stay parallel: entry i of one names the field of area
        // i. PrivateData and the reset loop below depend on that.
        mPrivateFields.push_back(field.field);
        slot = mPrivateAreas.back().get();
        break;
      }
      case FieldRecord::Kind::Meters:
        // One zeroed float for each declared meter id.
        mMeters.assign(field.meterIds.size(), 0.0f);
        slot = mMeters.data();
        break;
    }
  }
  // The plug-in fills its private data only once every slot is in place.
  for (size_t i = 0; i < mPrivateFields.size(); ++i) {
    const FieldRecord* field = component.FindField(mPrivateFields[i]);
    // ResetFieldData is passed the declared size, not the rounded-up size of the area.
    const AAX_Result result =
        parameters->ResetFieldData(field->field, mPrivateAreas[i].get(), uint32_t(field->size));
    // The first failing result is returned at once. mBuilt then stays false, so neither the Add
    // hook nor, later, the Remove hook runs.
    if (result != AAX_SUCCESS) return result;
  }
  // mBuilt is set before the Add hook, so the destructor runs Remove even when Add reports
  // failure.
  mBuilt = true;
  if (mInitProc) return mInitProc(mSlots, AAX_eComponentInstanceInitAction_Add);
  return AAX_SUCCESS;
}

void InstanceContext::FillOutputs(float sentinel) {
  // Tests fill outputs with a sentinel first so they can see which samples a render actually
  // wrote.
  for (auto& channel : mOutputs) std::fill(channel.begin(), channel.end(), sentinel);
}

// A linear search over the parallel vectors; a field that is not private data gives null.
void* InstanceContext::PrivateData(AAX_CFieldIndex field) const {
  for (size_t i = 0; i < mPrivateFields.size(); ++i)
    if (mPrivateFields[i] == field) return mPrivateAreas[i].get();
  return nullptr;
}

AAX_Result RenderBatch(AAX_CProcessProc proc, const std::vector<InstanceContext*>& instances,
                       int32_t frames) {
  if (!proc) return AAX_ERROR_NULL_OBJECT;
  if (frames < 0) return AAX_ERROR_INVALID_ARGUMENT;
  std::vector<void*> blocks;
  for (InstanceContext* instance : instances) {
    if (!instance) return AAX_ERROR_NULL_OBJECT;
    // Instances are checked in order, and sample counts are set as the loop goes. If a later
    // instance is refused, earlier ones keep the new count even though the procedure is not
    // called. A frame count of 0 is accepted.
    if (frames > instance->MaxFrames()) return AAX_ERROR_INVALID_ARGUMENT;
    instance->SetSampleCount(frames);
    blocks.push_back(instance->Block());
  }
  // The procedure receives the begin and end of the block-pointer array, one context block per
  // instance, in the order given.
  proc(blocks.data(), blocks.data() + blocks.size());
  return AAX_SUCCESS;
}

// --- Chunk records ---------------------------------------------------------

ChunkRecord::ChunkRecord(uint32_t capacity)
    : mBytes(AAX_PlugInChunkRecordSize(capacity) + kGuardBytes, kDataSentinel), mCapacity(capacity) {
  // The vector starts filled with kDataSentinel. The header is then zeroed and fSize is set to the
  // capacity, so the data area keeps the sentinel.
  std::memset(mBytes.data(), 0, AAX_kPlugInChunkHeaderSize);
  get()->fSize = int32_t(capacity);
  // The guard starts right where the record's data area ends.
  std::memset(mBytes.data() + AAX_PlugInChunkRecordSize(capacity), kGuardSentinel, kGuardBytes);
}

ChunkRecord ChunkRecord::WithData(AAX_CTypeID chunkId, const void* data, uint32_t size) {
  ChunkRecord record(size);
  // With capacity equal to size the record is exactly full. The chunk id goes into the zeroed
  // header.
  record.get()->fSize = int32_t(size);
  record.get()->fChunkID = chunkId;
  // For size 0 the copy is skipped, so an empty chunk needs no data pointer.
  if (size) std::memcpy(AAX_ChunkData(record.get()), data, size);
  return record;
}

std::vector<uint8_t> ChunkRecord::Data() const {
  const int32_t size = get()->fSize;
  // A negative fSize, or one above the capacity, gives an empty vector instead of reading past the
  // data area.
  if (size < 0 || uint32_t(size) > mCapacity) return {};
  const auto* begin = reinterpret_cast<const uint8_t*>(AAX_ChunkData(get()));
  return std::vector<uint8_t>(begin, begin + size);
}

std::vector<uint8_t> ChunkRecord::Bytes() const {
  // Stops before the guard bytes, which GuardIntact checks separately.
  return std::vector<uint8_t>(mBytes.begin(), mBytes.begin() + AAX_PlugInChunkRecordSize(mCapacity));
}

bool ChunkRecord::GuardIntact() const {
  for (size_t i = AAX_PlugInChunkRecordSize(mCapacity); i < mBytes.size(); ++i)
    if (mBytes[i] != kGuardSentinel) return false;
  return true;
}

}  // namespace aaxhost

namespace aaxhost {

// --- Host instance and parameter look-ups ----------------------------------

AAX_Result HostInstance::Create(const RecordingEffect& effect) {
  // Releasing first means a second Create uninitialises and drops the earlier object.
  Release();
  mObject = CreateObject(effect, AAX_eProcID_EffectParameters);
  // An object that gives no AAX_IEffectParameters is dropped and treated the same as no object.
  mParameters = mObject ? mObject->AsEffectParameters() : nullptr;
  if (!mParameters) {
    mObject.reset();
    return AAX_ERROR_NULL_OBJECT;
  }
  // The controller is attached only after Initialize succeeds, so requests made during Initialize
  // are recorded but not forwarded.
  const AAX_Result result = mParameters->Initialize(&controller);
  if (result != AAX_SUCCESS) {
    // mInitialized is still false here, so Release drops the object without calling Uninitialize.
    Release();
    return result;
  }
  mInitialized = true;
  controller.Attach(mParameters);
  return AAX_SUCCESS;
}

void HostInstance::Release() {
  // Detaching first means requests made during Uninitialize are recorded but not forwarded.
  // Uninitialize runs only after an Initialize that succeeded.
  controller.Attach(nullptr);
  if (mParameters && mInitialized) mParameters->Uninitialize();
  mInitialized = false;
  mParameters = nullptr;
  mObject.reset();
}

std::vector<std::string> ParameterIds(AAX_IEffectParameters& parameters) {
  std::vector<std::string> ids;
  int32_t count = 0;
  // A failed count gives an empty list.
  if (parameters.GetNumberOfParameters(&count) != AAX_SUCCESS) return ids;
  for (int32_t i = 0; i < count; ++i) {
    AAX_IParameter* parameter = nullptr;
    const bool ok = parameters.GetParameter(i, &parameter) == AAX_SUCCESS && parameter;
    // A parameter that cannot be fetched, or that has no identifier, gives "", so entry i still
    // matches parameter index i.
    ids.push_back(ok && parameter->Identifier() ? parameter->Identifier() : "");
  }
  return ids;
}

AAX_IParameter* FindParameter(AAX_IEffectParameters& parameters, const std::string& id) {
  int32_t count = 0;
  if (parameters.GetNumberOfParameters(&count) != AAX_SUCCESS) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    AAX_IParameter* parameter = nullptr;
    // The first match in index order wins; parameters without an identifier are skipped.
    if (parameters.GetParameter(i, &parameter) == AAX_SUCCESS && parameter && parameter->Identifier() &&
        id == parameter->Identifier())
      return parameter;
  }
  return nullptr;
}

AAX_Result ReadChunk(AAX_IEffectParameters& parameters, AAX_CTypeID chunkId,
                     std::unique_ptr<ChunkRecord>* record) {
  if (!record) return AAX_ERROR_NULL_OBJECT;
  // The record is cleared first, so any failure leaves it empty.
  record->reset();
  uint32_t size = 0;
  // As when a host saves: first the size, then a fresh record with exactly that capacity.
  AAX_Result result = parameters.GetChunkSize(chunkId, &size);
  if (result != AAX_SUCCESS) return result;
  auto fresh = std::make_unique<ChunkRecord>(size);
  result = parameters.GetChunk(chunkId, fresh->get());
  // The record is handed over only when GetChunk succeeds.
  if (result == AAX_SUCCESS) *record = std::move(fresh);
  return result;
}

// --- Host window -----------------------------------------------------------

namespace {
const char kWindowClass[] = "aaxhost window";

ATOM RegisterWindowClass() {
  // The static initialiser runs the lambda once per process. A failed registration gives 0 on that
  // call and on every later one.
  static const ATOM atom = [] {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kWindowClass;
    return RegisterClassA(&windowClass);
  }();
  return atom;
}
}  // namespace

HostWindow::HostWindow() {
  if (!RegisterWindowClass()) return;
  HINSTANCE instance = GetModuleHandleA(nullptr);
  // Without WS_VISIBLE the top-level window stays hidden.
  mWindow = CreateWindowExA(0, kWindowClass, "aaxhost", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr,
                            nullptr, instance, nullptr);
  if (!mWindow) {
    // HWND_MESSAGE as parent makes a message-only window. mMessageOnly is true only when this
    // fallback produced a window.
    mWindow = CreateWindowExA(0, kWindowClass, "aaxhost", 0, 0, 0, 640, 480, HWND_MESSAGE, nullptr,
                              instance, nullptr);
    mMessageOnly = mWindow != nullptr;
  }
}

HostWindow::~HostWindow() {
  if (mWindow) DestroyWindow(mWindow);
}

}  // namespace aaxhost
