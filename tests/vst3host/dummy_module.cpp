// A tiny VST3 module for testing the factory, the DLL glue and the test host.
//
// One class: a stereo effect that answers FUnknown, IPluginBase, IComponent and
// IAudioProcessor (not IEditController). It multiplies the input by a gain taken from
// parameter 0 of the input changes, reports the block's sample count as parameter 1 and the
// tempo of the process context as parameter 2 in the output changes, and keeps the gain
// (8 bytes) as its state. Test hooks report constructions, live objects and module handles.
#include <atomic>
#include <cstring>
#include <new>

#include <windows.h>

#include "vst3sdk/pluginfactory.h"
#include "vst3sdk/vst3.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Counts every DummyEffect construction and is never decreased, so a test reads a before-and-after
// difference.
std::atomic<int> gConstructed{0};
// Raised in the constructor and lowered in the destructor; zero means every created instance has
// been destroyed.
std::atomic<int> gLive{0};
// While nonzero, createDummy returns null before constructing anything.
std::atomic<int> gFailCreate{0};
// Set by InitDll to this module's handle; its own address also serves InitDll as an address that
// lies inside this module.
HINSTANCE gKeptHandle = nullptr;

// Parameter 0 carries the gain in; parameters 1 and 2 carry the block size and the tempo out, each
// divided by 1000.
const ParamID kGainId = 0;
const ParamID kSamplesId = 1;
const ParamID kTempoId = 2;

class DummyEffect : public IComponent, public IAudioProcessor, public FObject {
 public:
  DummyEffect() {
    ++gConstructed;
    ++gLive;
  }
  ~DummyEffect() override { --gLive; }

  VST3_REFCOUNT_METHODS

  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (!obj) return kInvalidArgument;
    // FUnknown and IPluginBase are requested through the IComponent base; any other id,
    // IEditController included, is refused.
    if (queryFace<IComponent>(this, iid, obj) || queryFace<IAudioProcessor>(this, iid, obj) ||
        queryFaceVia<FUnknown, IComponent>(this, iid, obj) || queryFaceVia<IPluginBase, IComponent>(this, iid, obj))
      return kResultOk;
    return noInterface(obj);
  }

  // UI thread.
  tresult PLUGIN_API initialize(FUnknown* context) override {
    // A second initialize without a terminate in between is refused; after terminate the host may
    // initialize again.
    if (host_) return kResultFalse;
    // Keeps a reference to the context until terminate or destruction, which is why the test sees
    // the host's count rise to 2.
    host_ = IPtr<FUnknown>::share(context);
    return kResultOk;
  }
  tresult PLUGIN_API terminate() override {
    host_.reset();
    return kResultOk;
  }

  tresult PLUGIN_API getControllerClassId(TUID) override { return kNotImplemented; }
  tresult PLUGIN_API setIoMode(IoMode) override { return kNotImplemented; }
  // One audio bus in each direction and no event buses.
  int32 PLUGIN_API getBusCount(MediaType type, BusDirection) override { return type == kAudio ? 1 : 0; }
  tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override {
    // Only audio bus 0 exists, in either direction.
    if (type != kAudio || index != 0 || (dir != kInput && dir != kOutput)) return kInvalidArgument;
    // Zeroes the name's unused tail and every field not set below.
    std::memset(&bus, 0, sizeof bus);
    bus.mediaType = kAudio;
    bus.direction = dir;
    bus.channelCount = 2;
    utf8ToUtf16(bus.name, dir == kInput ? "Stereo In" : "Stereo Out");
    bus.busType = kMain;
    bus.flags = BusInfo::kDefaultActive;
    return kResultTrue;
  }
  tresult PLUGIN_API getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
  // Accepted for bus 0 but not stored: the bus is always active.
  tresult PLUGIN_API activateBus(MediaType type, BusDirection, int32 index, TBool) override {
    return type == kAudio && index == 0 ? kResultTrue : kInvalidArgument;
  }
  tresult PLUGIN_API setActive(TBool) override { return kResultOk; }
  tresult PLUGIN_API setState(IBStream* state) override {
    if (!state) return kInvalidArgument;
    double g = 0;
    int32 got = 0;
    // A failing read or fewer than 8 bytes leaves the gain unchanged and answers kResultFalse.
    if (state->read(&g, sizeof g, &got) != kResultOk || got != sizeof g) return kResultFalse;
    gain_ = g;
    return kResultOk;
  }
  tresult PLUGIN_API getState(IBStream* state) override {
    if (!state) return kInvalidArgument;
    double g = gain_;
    // Writes the 8 raw bytes of the double and passes the stream's result on.
    return state->write(&g, sizeof g, nullptr);
  }

  tresult PLUGIN_API setBusArrangements(SpeakerArrangement* ins, int32 numIns, SpeakerArrangement* outs,
                                        int32 numOuts) override {
    if (numIns < 0 || numOuts < 0) return kInvalidArgument;
    // Only one stereo input and one stereo output are accepted; short-circuiting leaves ins[0] and
    // outs[0] unread unless both counts are 1.
    const bool stereo = numIns == 1 && numOuts == 1 && ins[0] == SpeakerArr::kStereo && outs[0] == SpeakerArr::kStereo;
    return stereo ? kResultTrue : kResultFalse;
  }
  tresult PLUGIN_API getBusArrangement(BusDirection, int32 index, SpeakerArrangement& arr) override {
    if (index != 0) return kInvalidArgument;
    arr = SpeakerArr::kStereo;
    return kResultTrue;
  }
  tresult PLUGIN_API canProcessSampleSize(int32 size) override {
    return size == kSample32 || size == kSample64 ? kResultTrue : kResultFalse;
  }
  uint32 PLUGIN_API getLatencySamples() override { return 0; }
  tresult PLUGIN_API setupProcessing(ProcessSetup& setup) override {
    setup_ = setup;
    return kResultOk;
  }
  tresult PLUGIN_API setProcessing(TBool) override { return kResultOk; }

  // Audio thread.
  tresult PLUGIN_API process(ProcessData& data) override {
    if (IParameterChanges* in = data.inputParameterChanges) {
      // Only the last point of the gain queue counts, and it applies to the whole block; earlier
      // points within the block are dropped.
      for (int32 i = 0; i < in->getParameterCount(); ++i) {
        IParamValueQueue* q = in->getParameterData(i);
        int32 offset;
        ParamValue v;
        if (q && q->getParameterId() == kGainId && q->getPointCount() > 0 &&
            q->getPoint(q->getPointCount() - 1, offset, v) == kResultOk)
          gain_ = v;
      }
    }
    if (IParameterChanges* out = data.outputParameterChanges) {
      int32 index;
      // Reported even in a call without audio: 48 samples give 0.048, and 0 samples give 0.
      if (IParamValueQueue* q = out->addParameterData(kSamplesId, index)) q->addPoint(0, data.numSamples / 1000.0, index);
      // The tempo goes out only with a context, whatever its state flags say; a tempo of 120 gives
      // 0.12.
      if (data.processContext)
        if (IParamValueQueue* q = out->addParameterData(kTempoId, index))
          q->addPoint(0, data.processContext->tempo / 1000.0, index);
    }
    // Parameters are handled above this return, so parameter-only calls still read and report
    // them.
    if (data.numSamples <= 0 || data.numInputs < 1 || data.numOutputs < 1 || !data.inputs || !data.outputs)
      return kResultOk;
    const AudioBusBuffers& in = data.inputs[0];
    AudioBusBuffers& out = data.outputs[0];
    // Only channels present on both sides are processed; any extra output channel is left as it
    // was.
    const int32 channels = in.numChannels < out.numChannels ? in.numChannels : out.numChannels;
    for (int32 c = 0; c < channels; ++c) {
      for (int32 i = 0; i < data.numSamples; ++i) {
        // The symbolic sample size picks the 64-bit or the 32-bit buffers; for 32-bit output the
        // product is formed in double and then narrowed.
        if (data.symbolicSampleSize == kSample64)
          out.channelBuffers64[c][i] = in.channelBuffers64[c][i] * gain_;
        else
          out.channelBuffers32[c][i] = static_cast<float>(in.channelBuffers32[c][i] * gain_);
      }
    }
    // Marks no output channel as silent.
    out.silenceFlags = 0;
    return kResultOk;
  }
  uint32 PLUGIN_API getTailSamples() override { return kNoTail; }

 private:
  IPtr<FUnknown> host_;
  ProcessSetup setup_{};
  // Unity gain until a parameter change or setState sets it.
  double gain_ = 1.0;
};

// Returns null with no construction while creation is set to fail; otherwise the object goes out
// as its IAudioProcessor base.
FUnknown* createDummy(void*) {
  if (gFailCreate) return nullptr;
  auto* effect = new (std::nothrow) DummyEffect();
  return effect ? static_cast<IAudioProcessor*>(effect) : nullptr;
}

PFactoryInfo makeFactoryInfo() {
  PFactoryInfo info;
  // Zeroing first keeps the unused tail of each text field zero, which the test's byte-for-byte
  // comparison needs.
  std::memset(&info, 0, sizeof info);
  copyString8(info.vendor, "Test Vendor");
  copyString8(info.url, "https://example.invalid/");
  copyString8(info.email, "test@example.invalid");
  info.flags = PFactoryInfo::kUnicode;
  return info;
}

PClassInfo2 makeClassInfo() {
  PClassInfo2 info;
  std::memset(&info, 0, sizeof info);
  // These words must match kDummyClass in the test, which creates instances by this id.
  const FUID cid = FUID::fromWords(0x6A1B2C3D, 0x4E5F4071, 0x56547374, 0x446D6D79);
  cid.toTUID(info.cid);
  info.cardinality = PClassInfo::kManyInstances;
  copyString8(info.category, kVstAudioEffectClass);
  // The name is stored as UTF-8 bytes; the factory's Unicode record carries it as UTF-16.
  copyString8(info.name, "D\xC3\xBCmmy \xE2\x82\xAC \xF0\x9F\x8E\xB5");  // "Dümmy € 🎵"
  info.classFlags = kSimpleModeSupported;
  copyString8(info.subCategories, "Fx");
  copyString8(info.version, "1.2.3");
  copyString8(info.sdkVersion, "VST 3.5.2");
  return info;
}

}  // namespace

#define DUMMY_EXPORT extern "C" __declspec(dllexport)

// Loader thread of the host, after LoadLibrary.
DUMMY_EXPORT bool PLUGIN_API InitDll() {
  // The module that holds this function: no DllMain of its own is needed.
  HMODULE self = nullptr;
  // Asks for the module that contains gKeptHandle's address, which is this DLL; the
  // unchanged-refcount flag takes no extra load reference, so FreeLibrary can still unload it.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&gKeptHandle), &self);
  gKeptHandle = self;
  return true;
}

// Loader thread of the host, before FreeLibrary.
DUMMY_EXPORT bool PLUGIN_API ExitDll() { return true; }

// UI thread of the host. The caller owns one reference of the result.
DUMMY_EXPORT IPluginFactory* PLUGIN_API GetPluginFactory() {
  // The lock makes the check and the creation one step, so concurrent callers share one factory.
  std::lock_guard<std::mutex> guard(PluginFactoryLock());
  if (PluginFactoryInstance) {
    // The existing factory gets one more reference, owned by the caller.
    PluginFactoryInstance->TakeReference();
    return PluginFactoryInstance;
  }
  // Both records are built once per load and reused, so a factory rebuilt after the last release
  // reports the same bytes.
  static const PFactoryInfo factoryInfo = makeFactoryInfo();
  auto* factory = new (std::nothrow) CPluginFactory(factoryInfo);
  if (!factory) return nullptr;
  static const PClassInfo2 classInfo = makeClassInfo();
  factory->AddClass(&classInfo, createDummy, nullptr);
  // Published for later calls; the test reads it back as null once the last reference is gone.
  PluginFactoryInstance = factory;
  return factory;
}

// Test hooks.
DUMMY_EXPORT int DummyConstructed() { return gConstructed; }
DUMMY_EXPORT int DummyLive() { return gLive; }
DUMMY_EXPORT void DummySetCreateFails(int fail) { gFailCreate = fail; }
DUMMY_EXPORT void* DummyKeptHandle() { return gKeptHandle; }
// Null while no factory exists, which is how the test sees the last release take effect.
DUMMY_EXPORT void* DummyFactoryInstance() { return PluginFactoryInstance; }
