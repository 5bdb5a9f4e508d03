// A small VST3 test host for Windows. It reaches a module only as a host does: LoadLibrary,
// GetProcAddress of InitDll/GetPluginFactory/ExitDll and the VST3 interfaces.
//
//   auto module = vst3host::Module::load(L"plugin.vst3", &error);
//   vst3host::FactoryInfo info = vst3host::readFactoryInfo(module->factory());
//   auto plug = vst3host::PluginInstance::create(module->factory(), info.classes[0].info.cid, &error);
//   plug->initialize(host);  plug->setupProcessing(kSample64, 48000, 512);  plug->setActive(true) ...
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hostobjects.h"

namespace vst3host {

// A loaded module with the factory it returned. Unloading releases the factory, calls
// ExitDll (when exported) and frees the library.
class Module {
 public:
  using GetFactoryProc = IPluginFactory*(PLUGIN_API*)();
  using InitExitProc = bool(PLUGIN_API*)();

  // LoadLibraryW, GetPluginFactory (required), InitDll (when exported, must answer true),
  // GetPluginFactory(). Null and a message in *error on any failure.
  static std::unique_ptr<Module> load(const std::wstring& path, std::string* error);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The factory reference owned by this object (null after releaseFactory).
  IPluginFactory* factory() const { return factory_; }
  // Drops the owned factory reference now (ExitDll and FreeLibrary still wait for the end).
  void releaseFactory();
  // The entry points as found (InitDll/ExitDll may be null).
  GetFactoryProc getFactoryProc() const { return getFactory_; }
  InitExitProc initDllProc() const { return initDll_; }
  InitExitProc exitDllProc() const { return exitDll_; }
  // Any other export, e.g. test hooks of a test module.
  void* symbol(const char* name) const;
  // The HMODULE.
  void* handle() const { return lib_; }

 private:
  Module() = default;
  void* lib_ = nullptr;
  GetFactoryProc getFactory_ = nullptr;
  InitExitProc initDll_ = nullptr;
  InitExitProc exitDll_ = nullptr;
  IPluginFactory* factory_ = nullptr;
};

// Everything a factory tells about itself, with the result of each call.
struct ClassInfo {
  PClassInfo info{};
  tresult result = kNotInitialized;
  PClassInfo2 info2{};
  tresult result2 = kNotInitialized;  // kNoInterface when the factory has no IPluginFactory2
  PClassInfoW infoW{};
  tresult resultW = kNotInitialized;  // kNoInterface when the factory has no IPluginFactory3
};
struct FactoryInfo {
  PFactoryInfo info{};
  tresult result = kNotInitialized;
  int32 count = 0;
  std::vector<ClassInfo> classes;
};
FactoryInfo readFactoryInfo(IPluginFactory* factory);

// Audio buffers for process(): per bus one AudioBusBuffers pointing into owned channel
// storage of maxSamples samples, 32- or 64-bit.
class ProcessBuffers {
 public:
  ProcessBuffers(int32 symbolicSampleSize, std::vector<int32> inputChannels, std::vector<int32> outputChannels,
                 int32 maxSamples);

  // Fills data's audio fields for a block of numSamples (the other fields stay as they are).
  void attach(ProcessData& data, int32 numSamples);
  int32 sampleSize() const { return sampleSize_; }
  // Channel storage (use the pointer type that matches the sample size).
  float* in32(int32 bus, int32 ch) { return static_cast<float*>(channel(ins_, bus, ch)); }
  float* out32(int32 bus, int32 ch) { return static_cast<float*>(channel(outs_, bus, ch)); }
  double* in64(int32 bus, int32 ch) { return static_cast<double*>(channel(ins_, bus, ch)); }
  double* out64(int32 bus, int32 ch) { return static_cast<double*>(channel(outs_, bus, ch)); }
  // Sample i of a channel as double, whatever the sample size.
  double inSample(int32 bus, int32 ch, int32 i);
  double outSample(int32 bus, int32 ch, int32 i);
  void setIn(int32 bus, int32 ch, int32 i, double v);
  // Writes v into every output sample (a sentinel shows samples the plug-in left alone).
  void fillOutputs(double v);
  AudioBusBuffers* inputs() { return ins_.buses.data(); }
  AudioBusBuffers* outputs() { return outs_.buses.data(); }

 private:
  struct Side {
    std::vector<AudioBusBuffers> buses;
    std::vector<std::vector<void*>> pointers;
    std::vector<std::vector<double>> storage;   // one per channel, used for 64-bit samples
    std::vector<std::vector<float>> storage32;  // one per channel, used for 32-bit samples
  };
  void build(Side& side, const std::vector<int32>& channels);
  void* channel(Side& side, int32 bus, int32 ch);
  int32 sampleSize_;
  int32 maxSamples_;
  Side ins_;
  Side outs_;
};

// One plug-in object made by a factory, driven through its interfaces. Destruction does
// what a host does at the end: setProcessing(false)/setActive(false) when needed,
// terminate when initialized, then releases every face it holds.
class PluginInstance {
 public:
  // factory->createInstance(cid, IComponent). Null and *error on failure.
  static std::unique_ptr<PluginInstance> create(IPluginFactory* factory, const TUID cid, std::string* error,
                                                tresult* result = nullptr);
  ~PluginInstance();
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  // initialize(context), then queries IAudioProcessor, IEditController, IUnitInfo,
  // IMidiMapping, IConnectionPoint, IProcessContextRequirements (each may stay null).
  tresult initialize(FUnknown* context);
  tresult terminate();

  IComponent* component() const { return component_.get(); }
  IAudioProcessor* processor() const { return processor_.get(); }
  IEditController* controller() const { return controller_.get(); }
  IUnitInfo* unitInfo() const { return unitInfo_.get(); }
  IMidiMapping* midiMapping() const { return midiMapping_.get(); }
  IConnectionPoint* connectionPoint() const { return connectionPoint_.get(); }
  IProcessContextRequirements* contextRequirements() const { return contextRequirements_.get(); }

  struct Bus {
    BusInfo info{};
    tresult infoResult = kNotInitialized;
    SpeakerArrangement arrangement = 0;
    tresult arrangementResult = kNotInitialized;  // audio buses with a processor only
  };
  std::vector<Bus> buses(MediaType type, BusDirection dir);
  tresult activateBus(MediaType type, BusDirection dir, int32 index, bool state);
  tresult setBusArrangements(std::vector<SpeakerArrangement> ins, std::vector<SpeakerArrangement> outs);

  tresult setupProcessing(int32 symbolicSampleSize, double sampleRate, int32 maxSamplesPerBlock,
                          int32 processMode = kRealtime);
  tresult setActive(bool state);
  tresult setProcessing(bool state);
  // One block; buffers may be null for a parameter-only call (numInputs = numOutputs = 0).
  tresult process(ProcessBuffers* buffers, int32 numSamples, IParameterChanges* inChanges = nullptr,
                  IParameterChanges* outChanges = nullptr, ProcessContext* context = nullptr);

  // On the controller face; kNoInterface when there is none.
  tresult setComponentHandler(IComponentHandler* handler) {
    return controller_ ? controller_->setComponentHandler(handler) : kNoInterface;
  }
  tresult getState(MemoryStream& stream) { return component_->getState(&stream); }
  tresult setState(MemoryStream& stream) { return component_->setState(&stream); }
  tresult getControllerState(MemoryStream& stream);
  tresult setControllerState(MemoryStream& stream);
  tresult setComponentState(MemoryStream& stream);
  // createView("editor") on the controller; empty when there is none.
  IPtr<IPlugView> createView();

  bool initialized() const { return initialized_; }
  bool active() const { return active_; }
  bool processing() const { return processing_; }

 private:
  PluginInstance() = default;
  IPtr<IComponent> component_;
  IPtr<IAudioProcessor> processor_;
  IPtr<IEditController> controller_;
  IPtr<IUnitInfo> unitInfo_;
  IPtr<IMidiMapping> midiMapping_;
  IPtr<IConnectionPoint> connectionPoint_;
  IPtr<IProcessContextRequirements> contextRequirements_;
  ProcessSetup setup_{};
  bool initialized_ = false;
  bool active_ = false;
  bool processing_ = false;
};

// Text helpers for checks.
std::string toUtf8(const char16* s, size_t maxUnits);
std::wstring moduleDirectory();  // folder of the running executable, with a trailing backslash

}  // namespace vst3host
