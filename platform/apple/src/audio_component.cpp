// Audio components: registry, instances, and the Audio Unit calls that reach a component
// through its plug-in interface or its Component Manager entry.
#include "component_records.h"

#include <AppleHost/AppleHost.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

using applecomp::CallEntry;

namespace {

// Guards the singly linked registry, which runs from gFirst through each next pointer to gLast.
std::mutex gRegistryLock;
OpaqueAudioComponent* gFirst = nullptr;  // registrations live for the rest of the process
// The tail pointer lets Register append directly, so searches see components in registration
// order.
OpaqueAudioComponent* gLast = nullptr;

// A null description matches everything, and a zero type, subtype or manufacturer acts as a
// wildcard. Flags are compared only in the bits set in componentFlagsMask: mask 0 ignores flags,
// and mask 0x1 with flags 0x1 matches only components with bit 0 set.
bool Matches(const OpaqueAudioComponent* c, const AudioComponentDescription* d) {
  if (!d) return true;
  if (d->componentType && d->componentType != c->desc.componentType) return false;
  if (d->componentSubType && d->componentSubType != c->desc.componentSubType) return false;
  if (d->componentManufacturer && d->componentManufacturer != c->desc.componentManufacturer)
    return false;
  return (c->desc.componentFlags & d->componentFlagsMask) ==
         (d->componentFlags & d->componentFlagsMask);
}

// Zeroes the slot before copying, so a 32-bit argument leaves the upper bytes of a 64-bit long at
// zero. The bytes go to the low addresses, so on a little-endian machine an integer reads back as
// the same number.
template <typename T>
void Pack(long* slot, T value) {
  static_assert(sizeof(T) <= sizeof(long), "argument wider than a slot");
  *slot = 0;
  std::memcpy(slot, &value, sizeof(T));
}

// Calls the method that serves `what`, on either way in.
template <typename Proc, typename... Args>
OSStatus Dispatch(AudioUnit unit, SInt16 what, Args... args) {
  // A null unit is rejected before either path is chosen.
  if (!unit) return kAudio_ParamError;
  // Factory instances look the selector up in the plug-in interface. The method is called with the
  // interface first and the arguments in their own types.
  if (unit->way == kWayFactory) {
    AudioComponentMethod method = unit->iface->Lookup(what);
    if (!method) return badComponentSelector;
    return reinterpret_cast<Proc>(method)(unit->iface, args...);
  }
  // Entry instances get each argument packed into one long slot, in call order. The extra element
  // keeps the array non-empty for calls without arguments, such as Initialize.
  long slots[sizeof...(Args) + 1] = {};
  long* slot = slots;
  (Pack(slot++, args), ...);
  (void)slot;
  // The count covers only the caller's arguments; CallEntry puts the instance slot in front of
  // them.
  return CallEntry(unit, what, slots, UInt8(sizeof...(Args)));
}

// The allocation is zero-filled, so entry, iface and storage start null. The shared hub pointer
// lets listener calls reach the subscription table through the unit.
ComponentInstanceRecord* NewInstance(OpaqueAudioComponent* c, UInt32 way) {
  auto* ci = static_cast<ComponentInstanceRecord*>(std::calloc(1, sizeof(ComponentInstanceRecord)));
  if (!ci) return nullptr;
  ci->magic = kInstanceMagic;
  ci->way = way;
  ci->component = c;
  ci->hub = applecomp::Hub();
  return ci;
}

// Drops the instance's subscriptions before its memory goes, and clears magic so a stale pointer
// no longer shows kInstanceMagic.
void FreeInstance(ComponentInstanceRecord* ci) {
  ci->hub->dropUnit(ci);
  ci->magic = 0;
  std::free(ci);
}

}  // namespace

namespace applecomp {

// Builds a Component Manager parameter block: a header, then slot 0 holding the instance, then the
// arguments. The entry routine receives the block and the instance's storage.
ComponentResult CallEntry(ComponentInstanceRecord* ci, SInt16 what, const long* args,
                          UInt8 argCount) {
  if (!ci) return badComponentInstance;
  // Factory instances have no entry routine, so this path reports an unknown selector for them.
  if (ci->way != kWayEntry || !ci->entry) return badComponentSelector;
  // Header, the instance slot and the argument slots in one block.
  alignas(ComponentParameters) unsigned char block[offsetof(ComponentParameters, params) +
                                                   sizeof(long) * 17];
  // The block has 17 slots, one for the instance plus at most 16 arguments, and this check runs
  // before any slot is written.
  if (argCount > 16) return kAudio_ParamError;
  auto* cp = reinterpret_cast<ComponentParameters*>(block);
  cp->flags = 0;
  // paramSize counts only argument bytes, not the instance slot: 3 arguments with an 8-byte long
  // give 24.
  cp->paramSize = UInt8(argCount * sizeof(long));
  cp->what = what;
  cp->padding = 0;
  long* slots = reinterpret_cast<long*>(block + offsetof(ComponentParameters, params));
  slots[0] = reinterpret_cast<long>(ci);
  for (UInt8 i = 0; i < argCount; ++i) slots[1 + i] = args[i];
  return ci->entry(cp, ci->storage);
}

// Copies the description and name into a zeroed record and appends it, and the record is never
// removed. snprintf truncates a long name to the record's buffer, and a null name leaves it empty.
OpaqueAudioComponent* Register(const AudioComponentDescription& desc, const char* name,
                               UInt32 version, AudioComponentFactoryFunction factory,
                               ComponentRoutineProcPtr entry, void* image) {
  auto* c = static_cast<OpaqueAudioComponent*>(std::calloc(1, sizeof(OpaqueAudioComponent)));
  if (!c) return nullptr;
  c->magic = kComponentMagic;
  c->desc = desc;
  c->version = version;
  c->factory = factory;
  c->entry = entry;
  c->image = image;
  if (name) std::snprintf(c->name, sizeof c->name, "%s", name);
  // The lock is taken only for linking, after the record is filled, so a search never sees a
  // half-built entry.
  std::lock_guard<std::mutex> guard(gRegistryLock);
  if (gLast) gLast->next = c;
  else gFirst = c;
  gLast = c;
  return c;
}

}  // namespace applecomp

extern "C" {

// ---- Components ---------------------------------------------------------------------------------

AudioComponent AudioComponentFindNext(AudioComponent inComponent,
                                      const AudioComponentDescription* inDesc) {
  std::lock_guard<std::mutex> guard(gRegistryLock);
  // A given component continues the search after it, and null starts at the head. With A, B and C
  // registered and only A and C matching, null gives A, A gives C, and C gives null.
  for (OpaqueAudioComponent* c = inComponent ? inComponent->next : gFirst; c; c = c->next)
    if (Matches(c, inDesc)) return c;
  return nullptr;
}

UInt32 AudioComponentCount(const AudioComponentDescription* inDesc) {
  std::lock_guard<std::mutex> guard(gRegistryLock);
  UInt32 n = 0;
  // Each match adds 1 and each miss adds 0.
  for (OpaqueAudioComponent* c = gFirst; c; c = c->next) n += Matches(c, inDesc);
  return n;
}

OSStatus AudioComponentCopyName(AudioComponent inComponent, CFStringRef* outName) {
  if (!inComponent || !outName) return kAudio_ParamError;
  *outName = CFStringCreateWithCString(nullptr, inComponent->name, kCFStringEncodingUTF8);
  return *outName ? OSStatus(noErr) : OSStatus(kAudio_ParamError);
}

OSStatus AudioComponentGetDescription(AudioComponent inComponent,
                                      AudioComponentDescription* outDesc) {
  if (!inComponent || !outDesc) return kAudio_ParamError;
  *outDesc = inComponent->desc;
  return noErr;
}

OSStatus AudioComponentGetVersion(AudioComponent inComponent, UInt32* outVersion) {
  if (!inComponent || !outVersion) return kAudio_ParamError;
  *outVersion = inComponent->version;
  return noErr;
}

// Components registered here have a factory but no entry routine or image, so
// AudioComponentGetImageSymbol returns null for them.
AudioComponent AudioComponentRegister(const AudioComponentDescription* inDesc, CFStringRef inName,
                                      UInt32 inVersion, AudioComponentFactoryFunction inFactory) {
  if (!inDesc || !inFactory) return nullptr;
  char name[256] = "";
  if (inName) CFStringGetCString(inName, name, sizeof name, kCFStringEncodingUTF8);
  return applecomp::Register(*inDesc, name, inVersion, inFactory, nullptr, nullptr);
}

// ---- Instances ----------------------------------------------------------------------------------

}  // extern "C"

namespace applecomp {

// Sends the open selector with the instance as its only argument. The instance reaches *out only
// when the open succeeds.
OSStatus OpenWithEntry(OpaqueAudioComponent* c, ComponentInstanceRecord** out) {
  ComponentInstanceRecord* ci = NewInstance(c, kWayEntry);
  if (!ci) return kAudio_MemFullError;
  ci->entry = c->entry;
  long self = reinterpret_cast<long>(ci);
  ComponentResult status = CallEntry(ci, kComponentOpenSelect, &self, 1);
  if (status != noErr) {
    // The close's own result is discarded and the open's status is returned.
    CallEntry(ci, kComponentCloseSelect, &self, 1);  // the close follows a failed open
    FreeInstance(ci);
    return status;
  }
  *out = ci;
  return noErr;
}

// The factory runs before any instance exists, and the interface's Open receives the new instance.
OSStatus OpenWithFactory(OpaqueAudioComponent* c, ComponentInstanceRecord** out) {
  AudioComponentPlugInInterface* iface = c->factory(&c->desc);
  if (!iface) return kAudio_MemFullError;
  ComponentInstanceRecord* ci = NewInstance(c, kWayFactory);
  if (!ci) return kAudio_MemFullError;  // the interface cannot be released without Open
  ci->iface = iface;
  OSStatus status = iface->Open(iface, ci);
  if (status != noErr) {
    // A failed Open frees the record without calling Close.
    FreeInstance(ci);
    return status;
  }
  *out = ci;
  return noErr;
}

}  // namespace applecomp

extern "C" {

// *outInstance is cleared first, so every failure leaves it null. When a component has both a
// factory and an entry routine, the factory is used.
OSStatus AudioComponentInstanceNew(AudioComponent inComponent,
                                   AudioComponentInstance* outInstance) {
  if (!outInstance) return kAudio_ParamError;
  *outInstance = nullptr;
  if (!inComponent) return kAudio_ParamError;
  if (inComponent->factory) return applecomp::OpenWithFactory(inComponent, outInstance);
  if (inComponent->entry) return applecomp::OpenWithEntry(inComponent, outInstance);
  return kAudio_ParamError;
}

// The instance is freed whatever the close returns, that status is passed back, and the handle is
// invalid afterwards.
OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance) {
  if (!inInstance) return kAudio_ParamError;
  OSStatus status;
  if (inInstance->way == kWayFactory) {
    status = inInstance->iface->Close(inInstance->iface);
  } else {
    long self = reinterpret_cast<long>(inInstance);
    status = CallEntry(inInstance, kComponentCloseSelect, &self, 1);
  }
  FreeInstance(inInstance);
  return status;
}

AudioComponent AudioComponentInstanceGetComponent(AudioComponentInstance inInstance) {
  return inInstance ? inInstance->component : nullptr;
}

// The factory path asks the interface's lookup, and the entry path asks
// ComponentFunctionImplemented.
Boolean AudioComponentInstanceCanDo(AudioComponentInstance inInstance, SInt16 inSelectorID) {
  if (!inInstance) return false;
  if (inInstance->way == kWayFactory) return inInstance->iface->Lookup(inSelectorID) != nullptr;
  return ComponentFunctionImplemented(inInstance, inSelectorID) != 0;
}

// ---- Audio Unit calls ---------------------------------------------------------------------------

OSStatus AudioUnitInitialize(AudioUnit u) {
  // Each Audio Unit call below passes its selector to Dispatch. The proc type fixes the argument
  // types for the factory path.
  return Dispatch<AudioUnitInitializeProc>(u, kAudioUnitInitializeSelect);
}

OSStatus AudioUnitUninitialize(AudioUnit u) {
  return Dispatch<AudioUnitUninitializeProc>(u, kAudioUnitUninitializeSelect);
}

OSStatus AudioUnitGetPropertyInfo(AudioUnit u, AudioUnitPropertyID id, AudioUnitScope scope,
                                  AudioUnitElement element, UInt32* outDataSize,
                                  Boolean* outWritable) {
  return Dispatch<AudioUnitGetPropertyInfoProc>(u, kAudioUnitGetPropertyInfoSelect, id, scope,
                                                element, outDataSize, outWritable);
}

OSStatus AudioUnitGetProperty(AudioUnit u, AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, void* outData, UInt32* ioDataSize) {
  return Dispatch<AudioUnitGetPropertyProc>(u, kAudioUnitGetPropertySelect, id, scope, element,
                                            outData, ioDataSize);
}

OSStatus AudioUnitSetProperty(AudioUnit u, AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, const void* inData, UInt32 inDataSize) {
  return Dispatch<AudioUnitSetPropertyProc>(u, kAudioUnitSetPropertySelect, id, scope, element,
                                            inData, inDataSize);
}

OSStatus AudioUnitAddPropertyListener(AudioUnit u, AudioUnitPropertyID id,
                                      AudioUnitPropertyListenerProc proc, void* userData) {
  return Dispatch<AudioUnitAddPropertyListenerProc>(u, kAudioUnitAddPropertyListenerSelect, id,
                                                    proc, userData);
}

OSStatus AudioUnitRemovePropertyListener(AudioUnit u, AudioUnitPropertyID id,
                                         AudioUnitPropertyListenerProc proc) {
  return Dispatch<AudioUnitRemovePropertyListenerProc>(u, kAudioUnitRemovePropertyListenerSelect,
                                                       id, proc);
}

OSStatus AudioUnitRemovePropertyListenerWithUserData(AudioUnit u, AudioUnitPropertyID id,
                                                     AudioUnitPropertyListenerProc proc,
                                                     void* userData) {
  return Dispatch<AudioUnitRemovePropertyListenerWithUserDataProc>(
      u, kAudioUnitRemovePropertyListenerWithUserDataSelect, id, proc, userData);
}

OSStatus AudioUnitAddRenderNotify(AudioUnit u, AURenderCallback proc, void* userData) {
  return Dispatch<AudioUnitAddRenderNotifyProc>(u, kAudioUnitAddRenderNotifySelect, proc,
                                                userData);
}

OSStatus AudioUnitRemoveRenderNotify(AudioUnit u, AURenderCallback proc, void* userData) {
  return Dispatch<AudioUnitRemoveRenderNotifyProc>(u, kAudioUnitRemoveRenderNotifySelect, proc,
                                                   userData);
}

OSStatus AudioUnitGetParameter(AudioUnit u, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue* outValue) {
  return Dispatch<AudioUnitGetParameterProc>(u, kAudioUnitGetParameterSelect, id, scope, element,
                                             outValue);
}

OSStatus AudioUnitSetParameter(AudioUnit u, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value,
                               UInt32 bufferOffsetInFrames) {
  // On the entry path the float value travels as its bit pattern in a long slot, not as a
  // converted integer.
  return Dispatch<AudioUnitSetParameterProc>(u, kAudioUnitSetParameterSelect, id, scope, element,
                                             value, bufferOffsetInFrames);
}

OSStatus AudioUnitScheduleParameters(AudioUnit u, const AudioUnitParameterEvent* events,
                                     UInt32 count) {
  return Dispatch<AudioUnitScheduleParametersProc>(u, kAudioUnitScheduleParametersSelect, events,
                                                   count);
}

OSStatus AudioUnitRender(AudioUnit u, AudioUnitRenderActionFlags* ioActionFlags,
                         const AudioTimeStamp* inTimeStamp, UInt32 inOutputBusNumber,
                         UInt32 inNumberFrames, AudioBufferList* ioData) {
  // Render uses the same dispatch as setup calls, so the factory path repeats the selector lookup
  // on every render.
  return Dispatch<AudioUnitRenderProc>(u, kAudioUnitRenderSelect, ioActionFlags, inTimeStamp,
                                       inOutputBusNumber, inNumberFrames, ioData);
}

OSStatus AudioUnitReset(AudioUnit u, AudioUnitScope scope, AudioUnitElement element) {
  return Dispatch<AudioUnitResetProc>(u, kAudioUnitResetSelect, scope, element);
}

// ---- Host glue ----------------------------------------------------------------------------------

OSType AudioComponentCodeFromString(const char* text) {
  // Packs exactly four bytes, first byte highest: "abcd" gives 0x61626364. Null or any other
  // length gives 0, which the bundle loader treats as a missing code.
  if (!text || std::strlen(text) != 4) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(text);
  return (OSType(b[0]) << 24) | (OSType(b[1]) << 16) | (OSType(b[2]) << 8) | OSType(b[3]);
}

static std::string TextOf(CFTypeRef value) {
  // Non-strings come back empty, and so do strings whose UTF-8 form does not fit in 1024 bytes,
  // because the conversion fails.
  if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return std::string();
  char buffer[1024];
  if (!CFStringGetCString(CFStringRef(value), buffer, sizeof buffer, kCFStringEncodingUTF8))
    return std::string();
  return buffer;
}

// Registration is all or nothing. Every AudioComponents entry is parsed and checked first, and
// only when all pass are they registered in array order, sharing one loaded image; the first one
// registered is returned.
AudioComponent AudioComponentRegisterFromBundle(const char* bundlePath, const char** outError) {
  // The message lives per thread until that thread's next failure, so *outError stays valid until
  // then.
  static thread_local std::string error;
  void* image = nullptr;
  auto fail = [&](std::string why) -> AudioComponent {
    if (image) dlclose(image);  // nothing of it was registered
    error = std::move(why);
    if (outError) *outError = error.c_str();
    return nullptr;
  };
  if (outError) *outError = nullptr;
  if (!bundlePath) return fail("no bundle path");
  CFURLRef url = CFURLCreateFromFileSystemRepresentation(
      nullptr, reinterpret_cast<const UInt8*>(bundlePath), CFIndex(std::strlen(bundlePath)), true);
  CFBundleRef bundle = url ? CFBundleCreate(nullptr, url) : nullptr;
  if (url) CFRelease(url);
  // CFBundleCreate yields null when the path does not resolve or is not a directory.
  if (!bundle) return fail("not a directory");
  std::string executable =
      TextOf(CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundleExecutable")));
  CFTypeRef list = CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("AudioComponents"));
  if (executable.empty() || !list || CFGetTypeID(list) != CFArrayGetTypeID() ||
      CFArrayGetCount(CFArrayRef(list)) == 0) {
    return fail("Info.plist lacks CFBundleExecutable or AudioComponents");
  }
  // The executable path is built from the bundle path as given, without resolving it.
  std::string exePath = std::string(bundlePath) + "/Contents/MacOS/" + executable;
  // RTLD_LOCAL keeps the plug-in's symbols out of global lookup, so they are reached only through
  // dlsym on this handle.
  image = dlopen(exePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!image) return fail(dlerror());

  struct Pending {
    AudioComponentDescription desc;
    std::string name;
    UInt32 version;
    AudioComponentFactoryFunction factory;
  };
  CFIndex count = CFArrayGetCount(CFArrayRef(list));
  // count is at least 1, as checked above.
  Pending* pending = new Pending[size_t(count)];
  for (CFIndex i = 0; i < count; ++i) {
    CFTypeRef entry = CFArrayGetValueAtIndex(CFArrayRef(list), i);
    if (CFGetTypeID(entry) != CFDictionaryGetTypeID()) {
      delete[] pending;
      return fail("AudioComponents entry is not a dictionary");
    }
    auto dict = CFDictionaryRef(entry);
    Pending& p = pending[i];
    p.desc = {};
    p.desc.componentType = AudioComponentCodeFromString(
        TextOf(CFDictionaryGetValue(dict, CFSTR("type"))).c_str());
    p.desc.componentSubType = AudioComponentCodeFromString(
        TextOf(CFDictionaryGetValue(dict, CFSTR("subtype"))).c_str());
    p.desc.componentManufacturer = AudioComponentCodeFromString(
        TextOf(CFDictionaryGetValue(dict, CFSTR("manufacturer"))).c_str());
    p.name = TextOf(CFDictionaryGetValue(dict, CFSTR("name")));
    p.version = 0;
    CFTypeRef version = CFDictionaryGetValue(dict, CFSTR("version"));
    SInt64 v = 0;
    // Only a CFNumber counts as a version, and its 64-bit value is truncated to 32 bits. A missing
    // or non-number version stays 0.
    if (version && CFGetTypeID(version) == CFNumberGetTypeID() &&
        CFNumberGetValue(CFNumberRef(version), kCFNumberSInt64Type, &v)) {
      p.version = UInt32(v);
    }
    std::string factory = TextOf(CFDictionaryGetValue(dict, CFSTR("factoryFunction")));
    // The factory symbol is looked up in this image only. An empty name or a missing export leaves
    // it null, and the check below then fails the entry.
    p.factory = factory.empty()
                    ? nullptr
                    : reinterpret_cast<AudioComponentFactoryFunction>(dlsym(image, factory.c_str()));
    if (!p.desc.componentType || !p.desc.componentSubType || !p.desc.componentManufacturer ||
        !p.factory) {
      delete[] pending;
      return fail("AudioComponents entry " + std::to_string(i) +
                  ": bad type/subtype/manufacturer or factory '" + factory + "' not exported");
    }
  }
  AudioComponent first = nullptr;
  for (CFIndex i = 0; i < count; ++i) {
    // Register copies the name into its record, so deleting pending afterwards leaves the records
    // intact. A null from Register leaves first unchanged, and registration continues.
    AudioComponent c = applecomp::Register(pending[i].desc, pending[i].name.c_str(),
                                           pending[i].version, pending[i].factory, nullptr, image);
    if (!first) first = c;
  }
  delete[] pending;
  return first;
}

void* AudioComponentGetImageSymbol(AudioComponent inComponent, const char* symbol) {
  // Only bundle-loaded components carry an image handle.
  if (!inComponent || !inComponent->image || !symbol) return nullptr;
  return dlsym(inComponent->image, symbol);
}

// Gives 0 for a null instance, otherwise the way stored at creation.
int ComponentInstanceWayIn(ComponentInstance ci) { return ci ? int(ci->way) : 0; }

ComponentResult ComponentCallSelector(ComponentInstance ci, SInt16 what, const long* args,
                                      UInt8 argCount) {
  // args excludes the instance slot, which CallEntry fills itself.
  return CallEntry(ci, what, args, argCount);
}

}  // extern "C"
