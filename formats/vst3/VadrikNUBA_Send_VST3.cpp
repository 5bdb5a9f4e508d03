// The VST3 module: its entry points, the factory with the plug-in's one
// class, and the creation of plug-in instances.
#include "VadrikNUBA_Send.h"

#include "Editor.h"
#include "Mutex.h"
#include "PlugIdentity.h"

#include "vst3sdk/pluginfactory.h"
#include "vst3sdk/vst3.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <new>

using namespace Steinberg;
using namespace Steinberg::Vst;

#define VST3_MODULE_EXPORT extern "C" __declspec(dllexport)

VST3_MODULE_EXPORT IPluginFactory* PLUGIN_API GetPluginFactory();
VST3_MODULE_EXPORT bool PLUGIN_API InitDll();
VST3_MODULE_EXPORT bool PLUGIN_API ExitDll();

namespace {

const char kFactoryURL[] = "https://www.vadrik.com";
const char kFactoryEmail[] = "support@vadrik.com";
const char kSdkVersion[] = "VST 3.5.2";

// The class id: the GUID {F2AEE70D-00DE-4F4E-<"VdRk"><"NuSa">}.
const uint32 kClassIdWord1 = 0xF2AEE70Du;
const uint32 kClassIdWord2 = 0x00DE4F4Eu;

// [host thread] from the factory's createInstance: a new plug-in carrying its
// first reference, as the IAudioProcessor face; null when none was made.
FUnknown* CreateVST3Instance(void* /*context*/)
{
  // One process-wide lock, so that two instances (and their slot claims) are
  // never constructed at the same time: a critical section, made on first
  // use and deleted with the module's statics.
  static RecursiveMutex creationMutex;
  VadrikNUBA_Send* plug = nullptr;
  try
  {
    ScopedLock lock(creationMutex);
    plug = new VadrikNUBA_Send(HostInstanceInfo());
  }
  catch (...)
  {
    // The new-expression has freed the memory and the lock is left; no
    // exception may reach the host, which learns of the failure as null.
    return nullptr;
  }
  return static_cast<IAudioProcessor*>(plug);
}

const PFactoryInfo& FactoryRecord()
{
  static const PFactoryInfo record = [] {
    PFactoryInfo r;
    std::memset(&r, 0, sizeof r);
    copyString8(r.vendor, PLUG_MFR);
    copyString8(r.url, kFactoryURL);
    copyString8(r.email, kFactoryEmail);
    r.flags = PFactoryInfo::kUnicode;
    return r;
  }();
  return record;
}

const PClassInfo2& ClassRecord()
{
  static const PClassInfo2 record = [] {
    PClassInfo2 r;
    std::memset(&r, 0, sizeof r);
    FUID::fromWords(kClassIdWord1, kClassIdWord2, PLUG_MFR_ID, PLUG_UNIQUE_ID).toTUID(r.cid);
    r.cardinality = PClassInfo::kManyInstances;
    copyString8(r.category, kVstAudioEffectClass);
    copyString8(r.name, PLUG_NAME);
    r.classFlags = kSimpleModeSupported;
    copyString8(r.subCategories, "Fx");
    // The vendor stands in the factory information: every byte stays zero.
    copyString8(r.version, PLUG_VERSION_STR);
    copyString8(r.sdkVersion, kSdkVersion);
    return r;
  }();
  return record;
}

// This module's handle, recorded when the module is loaded.
HINSTANCE ghInst = nullptr;

bool KeepModuleHandle()
{
  PluginModuleHandle = ghInst;
  return true;
}

}  // namespace

// [loader] under the loader lock: records the module's handle, so the
// editor finds its resources also for hosts that never call InitDll.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/)
{
  if (reason == DLL_PROCESS_ATTACH)
  {
    ghInst = instance;
    PluginModuleHandle = instance;
  }
  return TRUE;
}

// [loader] the host, right after loading the module
bool PLUGIN_API InitDll() { return KeepModuleHandle(); }

// [loader] the host, before unloading the module: nothing to give back
bool PLUGIN_API ExitDll() { return true; }

// [any thread] any host thread: the factory, carrying one reference for the caller. The
// factory lock makes the first making of a factory and the taking of a
// reference safe against callers on other threads and against the factory's
// last release.
IPluginFactory* PLUGIN_API GetPluginFactory()
{
  std::lock_guard<std::mutex> guard(PluginFactoryLock());
  if (PluginFactoryInstance)
  {
    PluginFactoryInstance->TakeReference();
    return PluginFactoryInstance;
  }
  CPluginFactory* factory = new (std::nothrow) CPluginFactory(FactoryRecord());
  if (!factory) return nullptr;
  PluginFactoryInstance = factory;
  PluginFactoryInstance->AddClass(&ClassRecord(), CreateVST3Instance, nullptr);
  return PluginFactoryInstance;
}
