/*
 * Loads a VST3 module the way a host does, reads what its factory reports, builds owned audio
 * buffers for process calls and drives one plug-in object through its interfaces. Module::load
 * holds the factory reference; PluginInstance::create asks that factory for an IComponent, and
 * initialize then queries the other faces off that same object. PluginInstance::process zeroes a
 * ProcessData, and ProcessBuffers::attach fills its audio fields. The initialized_, active_ and
 * processing_ flags let the destructor undo only the steps that were taken, in reverse order.
 */
#include "vst3host.h"

#include <windows.h>

#include <cstring>

namespace vst3host {
namespace {

// GetProcAddress answers null for an absent export, and the cast keeps that null, so callers test
// the result before calling it.
template <class F>
F procAs(HMODULE lib, const char* name) {
  // Through void* so the function-pointer conversion is explicit and warning-free.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
}

// The error pointer is optional: with null, the message is dropped and only the null return
// reports the failure.
void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

// ---- Module

std::unique_ptr<Module> Module::load(const std::wstring& path, std::string* error) {
  HMODULE lib = LoadLibraryW(path.c_str());
  if (!lib) {
    setError(error, "LoadLibrary failed, error " + std::to_string(GetLastError()));
    return nullptr;
  }
  std::unique_ptr<Module> m(new Module());
  m->lib_ = lib;
  m->getFactory_ = procAs<GetFactoryProc>(lib, "GetPluginFactory");
  m->initDll_ = procAs<InitExitProc>(lib, "InitDll");
  m->exitDll_ = procAs<InitExitProc>(lib, "ExitDll");
  // lib_ is cleared after FreeLibrary so the destructor of m neither calls ExitDll nor frees the
  // library a second time.
  if (!m->getFactory_) {
    setError(error, "no GetPluginFactory export");
    FreeLibrary(lib);
    m->lib_ = nullptr;
    return nullptr;
  }
  // InitDll runs only when exported; after a false answer ExitDll is never called, because
  // clearing lib_ makes the destructor skip it.
  if (m->initDll_ && !m->initDll_()) {
    setError(error, "InitDll returned false");
    FreeLibrary(lib);
    m->lib_ = nullptr;
    return nullptr;
  }
  // The returned pointer carries the reference this object owns.
  m->factory_ = m->getFactory_();
  if (!m->factory_) {
    setError(error, "GetPluginFactory returned null");
    return nullptr;  // the destructor runs ExitDll and FreeLibrary
  }
  return m;
}

// The factory is released before ExitDll and FreeLibrary, because its code lives in the library
// about to be unloaded.
Module::~Module() {
  releaseFactory();
  if (lib_) {
    if (exitDll_) exitDll_();
    FreeLibrary(static_cast<HMODULE>(lib_));
  }
}

void Module::releaseFactory() {
  // Nulling factory_ makes a second call, and the destructor after an explicit call, do nothing.
  if (factory_) factory_->release();
  factory_ = nullptr;
}

void* Module::symbol(const char* name) const {
  return lib_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib_), name)) : nullptr;
}

// A null factory yields the defaults: result kNotInitialized, count 0, no classes; a negative
// count also leaves classes empty.
FactoryInfo readFactoryInfo(IPluginFactory* factory) {
  FactoryInfo out;
  if (!factory) return out;
  out.result = factory->getFactoryInfo(&out.info);
  out.count = factory->countClasses();
  // Each extended face is queried once; when one is absent, every class gets kNoInterface in its
  // result2 or resultW.
  IPtr<IPluginFactory2> f2 = queryInterfaceOf<IPluginFactory2>(factory);
  IPtr<IPluginFactory3> f3 = queryInterfaceOf<IPluginFactory3>(factory);
  for (int32 i = 0; i < out.count; ++i) {
    ClassInfo c;
    c.result = factory->getClassInfo(i, &c.info);
    c.result2 = f2 ? f2->getClassInfo2(i, &c.info2) : kNoInterface;
    c.resultW = f3 ? f3->getClassInfoUnicode(i, &c.infoW) : kNoInterface;
    out.classes.push_back(c);
  }
  return out;
}

// ---- ProcessBuffers

ProcessBuffers::ProcessBuffers(int32 symbolicSampleSize, std::vector<int32> inputChannels,
                               std::vector<int32> outputChannels, int32 maxSamples)
    : sampleSize_(symbolicSampleSize), maxSamples_(maxSamples) {
  build(ins_, inputChannels);
  build(outs_, outputChannels);
}

// With channels {2, 1}, storage and storage32 each get three vectors of maxSamples zeros, and
// pointers becomes {{c0, c1}, {c2}}, aimed at the vectors that match the sample size. pointers[b]
// is complete before the bus takes pointers[b].data(), so no later push_back moves it; moving the
// inner vectors when storage grows keeps their element buffers in place.
void ProcessBuffers::build(Side& side, const std::vector<int32>& channels) {
  side.buses.resize(channels.size());
  side.pointers.resize(channels.size());
  for (size_t b = 0; b < channels.size(); ++b) {
    for (int32 c = 0; c < channels[b]; ++c) {
      side.storage.emplace_back(static_cast<size_t>(maxSamples_), 0.0);
      side.storage32.emplace_back(static_cast<size_t>(maxSamples_), 0.0f);
      side.pointers[b].push_back(sampleSize_ == kSample64 ? static_cast<void*>(side.storage.back().data())
                                                          : static_cast<void*>(side.storage32.back().data()));
    }
    AudioBusBuffers& bus = side.buses[b];
    // Zeroing clears silenceFlags and the buffer pointer of the other sample size.
    std::memset(&bus, 0, sizeof bus);
    bus.numChannels = channels[b];
    if (sampleSize_ == kSample64)
      bus.channelBuffers64 = reinterpret_cast<Sample64**>(side.pointers[b].data());
    else
      bus.channelBuffers32 = reinterpret_cast<Sample32**>(side.pointers[b].data());
  }
}

// Answers null for a bus or channel out of range; the in32/out64 accessors pass that null on
// unchanged.
void* ProcessBuffers::channel(Side& side, int32 bus, int32 ch) {
  if (bus < 0 || bus >= static_cast<int32>(side.pointers.size())) return nullptr;
  const auto& p = side.pointers[static_cast<size_t>(bus)];
  if (ch < 0 || ch >= static_cast<int32>(p.size())) return nullptr;
  return p[static_cast<size_t>(ch)];
}

void ProcessBuffers::attach(ProcessData& data, int32 numSamples) {
  data.symbolicSampleSize = sampleSize_;
  data.numSamples = numSamples;
  data.numInputs = static_cast<int32>(ins_.buses.size());
  data.numOutputs = static_cast<int32>(outs_.buses.size());
  // An empty side gives null rather than the data() of an empty vector.
  data.inputs = ins_.buses.empty() ? nullptr : ins_.buses.data();
  data.outputs = outs_.buses.empty() ? nullptr : outs_.buses.data();
  // Silence flags are reset for each block because a plug-in may set them on the outputs during
  // process.
  for (auto& b : ins_.buses) b.silenceFlags = 0;
  for (auto& b : outs_.buses) b.silenceFlags = 0;
}

// i is not range checked: it must be below maxSamples, and bus and ch must name an existing
// channel.
double ProcessBuffers::inSample(int32 bus, int32 ch, int32 i) {
  return sampleSize_ == kSample64 ? in64(bus, ch)[i] : in32(bus, ch)[i];
}
double ProcessBuffers::outSample(int32 bus, int32 ch, int32 i) {
  return sampleSize_ == kSample64 ? out64(bus, ch)[i] : out32(bus, ch)[i];
}
void ProcessBuffers::setIn(int32 bus, int32 ch, int32 i, double v) {
  if (sampleSize_ == kSample64)
    in64(bus, ch)[i] = v;
  else
    in32(bus, ch)[i] = static_cast<float>(v);
}
// Both storages are written, so the sentinel is there whichever sample size the buffers were built
// for.
void ProcessBuffers::fillOutputs(double v) {
  for (auto& s : outs_.storage)
    for (auto& x : s) x = v;
  for (auto& s : outs_.storage32)
    for (auto& x : s) x = static_cast<float>(v);
}

// ---- PluginInstance

std::unique_ptr<PluginInstance> PluginInstance::create(IPluginFactory* factory, const TUID cid, std::string* error,
                                                       tresult* result) {
  // Set first so a null factory reports kInvalidArgument.
  if (result) *result = kInvalidArgument;
  if (!factory) {
    setError(error, "no factory");
    return nullptr;
  }
  void* obj = nullptr;
  const tresult r = factory->createInstance(cid, IComponent::iid, &obj);
  if (result) *result = r;
  // A kResultOk with a null object is still treated as a failure.
  if (r != kResultOk || !obj) {
    setError(error, "createInstance failed, result " + std::to_string(r));
    return nullptr;
  }
  std::unique_ptr<PluginInstance> p(new PluginInstance());
  // adopt takes over the reference createInstance returned without adding another.
  p->component_ = IPtr<IComponent>::adopt(static_cast<IComponent*>(obj));
  return p;
}

// Undoes the lifecycle innermost first (processing, then active, then initialized) and releases
// the component last.
PluginInstance::~PluginInstance() {
  if (processing_) setProcessing(false);
  if (active_) setActive(false);
  if (initialized_) terminate();
  contextRequirements_.reset();
  connectionPoint_.reset();
  midiMapping_.reset();
  unitInfo_.reset();
  controller_.reset();
  processor_.reset();
  component_.reset();  // the last reference: the object goes
}

tresult PluginInstance::initialize(FUnknown* context) {
  const tresult r = component_->initialize(context);
  if (r != kResultOk) return r;  // a host releases such an object without terminate
  initialized_ = true;
  // A single-component plug-in answers every face on the component object.
  processor_ = queryInterfaceOf<IAudioProcessor>(component_.get());
  controller_ = queryInterfaceOf<IEditController>(component_.get());
  unitInfo_ = queryInterfaceOf<IUnitInfo>(component_.get());
  midiMapping_ = queryInterfaceOf<IMidiMapping>(component_.get());
  connectionPoint_ = queryInterfaceOf<IConnectionPoint>(component_.get());
  contextRequirements_ = queryInterfaceOf<IProcessContextRequirements>(component_.get());
  return r;
}

tresult PluginInstance::terminate() {
  // Cleared before the call, so a failing terminate still leaves the destructor from calling it
  // again.
  initialized_ = false;
  return component_->terminate();
}

std::vector<PluginInstance::Bus> PluginInstance::buses(MediaType type, BusDirection dir) {
  std::vector<Bus> out;
  const int32 n = component_->getBusCount(type, dir);
  for (int32 i = 0; i < n; ++i) {
    Bus b;
    b.infoResult = component_->getBusInfo(type, dir, i, b.info);
    // Only audio buses are asked for an arrangement, and only when there is a processor; otherwise
    // arrangementResult stays kNotInitialized.
    if (type == kAudio && processor_) b.arrangementResult = processor_->getBusArrangement(dir, i, b.arrangement);
    out.push_back(b);
  }
  return out;
}

tresult PluginInstance::activateBus(MediaType type, BusDirection dir, int32 index, bool state) {
  return component_->activateBus(type, dir, index, state ? 1 : 0);
}

tresult PluginInstance::setBusArrangements(std::vector<SpeakerArrangement> ins, std::vector<SpeakerArrangement> outs) {
  if (!processor_) return kNoInterface;
  // Empty vectors go over as null with a count of zero.
  return processor_->setBusArrangements(ins.empty() ? nullptr : ins.data(), static_cast<int32>(ins.size()),
                                        outs.empty() ? nullptr : outs.data(), static_cast<int32>(outs.size()));
}

tresult PluginInstance::setupProcessing(int32 symbolicSampleSize, double sampleRate, int32 maxSamplesPerBlock,
                                        int32 processMode) {
  if (!processor_) return kNoInterface;
  // Kept in setup_ because process reuses its processMode and sample size for every block.
  setup_.processMode = processMode;
  setup_.symbolicSampleSize = symbolicSampleSize;
  setup_.maxSamplesPerBlock = maxSamplesPerBlock;
  setup_.sampleRate = sampleRate;
  return processor_->setupProcessing(setup_);
}

tresult PluginInstance::setActive(bool state) {
  const tresult r = component_->setActive(state ? 1 : 0);
  active_ = state;  // a host treats the object as switched either way
  return r;
}

tresult PluginInstance::setProcessing(bool state) {
  if (!processor_) return kNoInterface;
  // The flag follows the request even when the plug-in refuses, so the destructor still switches
  // processing off.
  processing_ = state;
  return processor_->setProcessing(state ? 1 : 0);
}

tresult PluginInstance::process(ProcessBuffers* buffers, int32 numSamples, IParameterChanges* inChanges,
                                IParameterChanges* outChanges, ProcessContext* context) {
  if (!processor_) return kNoInterface;
  ProcessData data;
  std::memset(&data, 0, sizeof data);
  data.processMode = setup_.processMode;
  data.symbolicSampleSize = setup_.symbolicSampleSize;
  data.numSamples = numSamples;
  // attach overwrites symbolicSampleSize with the buffers' own size, so buffers built for
  // kSample32 win over a setup that asked for kSample64. Without buffers, the memset leaves zero
  // buses and null pointers.
  if (buffers) buffers->attach(data, numSamples);
  data.inputParameterChanges = inChanges;
  data.outputParameterChanges = outChanges;
  data.processContext = context;
  return processor_->process(data);
}

tresult PluginInstance::getControllerState(MemoryStream& stream) {
  return controller_ ? controller_->getControllerState(&stream) : kNoInterface;
}
tresult PluginInstance::setControllerState(MemoryStream& stream) {
  return controller_ ? controller_->setControllerState(&stream) : kNoInterface;
}
tresult PluginInstance::setComponentState(MemoryStream& stream) {
  return controller_ ? controller_->setComponentState(&stream) : kNoInterface;
}

IPtr<IPlugView> PluginInstance::createView() {
  if (!controller_) return IPtr<IPlugView>();
  // createView returns a reference that adopt takes over; a null view gives an empty pointer.
  return IPtr<IPlugView>::adopt(controller_->createView(kViewTypeEditor));
}

// ---- helpers

std::string toUtf8(const char16* s, size_t maxUnits) {
  // A UTF-16 unit becomes at most three UTF-8 bytes (a surrogate pair, two units, becomes four),
  // so three per unit plus one is enough. The string is then cut to the length utf16ToUtf8
  // reports.
  std::string out(maxUnits * 3 + 1, '\0');
  const size_t n = utf16ToUtf8(&out[0], out.size(), s, maxUnits);
  out.resize(n);
  return out;
}

std::wstring moduleDirectory() {
  wchar_t path[MAX_PATH * 4];
  // With a null module handle this is the path of the running executable; n is the number of
  // characters written.
  const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(sizeof path / sizeof path[0]));
  std::wstring dir(path, n);
  const size_t cut = dir.find_last_of(L"\\/");
  // The cut keeps everything up to the last slash or backslash, so "C:\t\host.exe" gives "C:\t\";
  // a path with neither gives an empty string.
  return cut == std::wstring::npos ? std::wstring() : dir.substr(0, cut + 1);
}

}  // namespace vst3host
