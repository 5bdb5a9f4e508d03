// The class-info dictionary: the state an Audio Unit host keeps in its
// documents and presets. Keys in this order: "version", "type", "subtype",
// "manufacturer" (signed 32-bit numbers), "name" (the current preset's name),
// "data" (the parameter chunk). Its form reaches users' files, so it stays as
// it is.
#include "IPlugAU.h"

#include <climits>
#include <cstring>

namespace {

OSStatus DescriptionOf(AudioComponentInstance ci, AudioComponentDescription* desc)
{
  AudioComponent component = AudioComponentInstanceGetComponent(ci);
  if (!component) return kAudio_ParamError;
  return AudioComponentGetDescription(component, desc);
}

void AddNumber(CFMutableDictionaryRef dict, const char* key, SInt32 value)
{
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  CFNumberRef v = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
  CFDictionarySetValue(dict, k, v);
  CFRelease(k);
  CFRelease(v);
}

void AddValue(CFMutableDictionaryRef dict, const char* key, CFTypeRef value)
{
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  CFDictionarySetValue(dict, k, value);
  CFRelease(k);
  CFRelease(value);
}

CFTypeRef Lookup(CFDictionaryRef dict, const char* key)
{
  CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
  CFTypeRef v = CFDictionaryGetValue(dict, k);
  CFRelease(k);
  return v;
}

enum NumberResult { kMissing, kWrongType, kOK };

// A number key read as a signed 32-bit value. exact: false when the number
// does not convert without loss (its value then cannot match anything).
NumberResult ReadNumber(CFDictionaryRef dict, const char* key, SInt32* value, bool* exact)
{
  CFTypeRef v = Lookup(dict, key);
  if (!v) return kMissing;
  if (CFGetTypeID(v) != CFNumberGetTypeID()) return kWrongType;
  *value = 0;
  *exact = CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, value) != 0;
  return kOK;
}

}  // namespace

OSStatus IPlugAU::ExportClassInfo(CFPropertyListRef* out)
{
  ScopedLock lock(Mutex());
  AudioComponentDescription desc;
  OSStatus status = DescriptionOf(mCI, &desc);
  if (status != noErr) return status;

  CFMutableDictionaryRef dict =
    CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  if (!dict) return kAudio_MemFullError;
  AddNumber(dict, kAUPresetVersionKey, (SInt32)GetEffectVersion(false));
  AddNumber(dict, kAUPresetTypeKey, (SInt32)desc.componentType);
  AddNumber(dict, kAUPresetSubtypeKey, (SInt32)desc.componentSubType);
  AddNumber(dict, kAUPresetManufacturerKey, (SInt32)desc.componentManufacturer);

  const int idx = GetCurrentPresetIdx();
  const char* name = (idx >= 0 && idx < NPresets()) ? GetPresetName(idx) : "";
  CFStringRef nameString = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
  // A name that is not UTF-8 is written as "" rather than dropping the key.
  AddValue(dict, kAUPresetNameKey, nameString ? nameString : CFStringCreateWithCString(nullptr, "", kCFStringEncodingUTF8));

  StateChunk chunk;
  if (WriteState(&chunk))
    AddValue(dict, kAUPresetDataKey, CFDataCreate(nullptr, chunk.Data(), (CFIndex)chunk.Size()));

  *out = dict;
  return noErr;
}

OSStatus IPlugAU::ImportClassInfo(CFPropertyListRef plist)
{
  ScopedLock lock(Mutex());
  AudioComponentDescription desc;
  OSStatus status = DescriptionOf(mCI, &desc);
  if (status != noErr) return status;
  if (!plist || CFGetTypeID(plist) != CFDictionaryGetTypeID()) return kAudioUnitErr_InvalidPropertyValue;
  CFDictionaryRef dict = static_cast<CFDictionaryRef>(plist);

  // Every key is looked at, and every value's type checked, before anything
  // changes: a refused dictionary leaves the plug-in as it was.
  SInt32 version = 0, type = 0, subtype = 0, manufacturer = 0;
  bool versionExact = false, typeExact = false, subtypeExact = false, manufacturerExact = false;
  if (ReadNumber(dict, kAUPresetVersionKey, &version, &versionExact) != kOK ||
      ReadNumber(dict, kAUPresetTypeKey, &type, &typeExact) != kOK ||
      ReadNumber(dict, kAUPresetSubtypeKey, &subtype, &subtypeExact) != kOK ||
      ReadNumber(dict, kAUPresetManufacturerKey, &manufacturer, &manufacturerExact) != kOK)
    return kAudioUnitErr_InvalidPropertyValue;

  CFTypeRef nameValue = Lookup(dict, kAUPresetNameKey);
  if (!nameValue || CFGetTypeID(nameValue) != CFStringGetTypeID()) return kAudioUnitErr_InvalidPropertyValue;
  // At most 63 bytes of text. A longer name, or one that does not convert,
  // names no preset: the data alone then sets the state.
  char name[64];
  if (!CFStringGetCString(static_cast<CFStringRef>(nameValue), name, sizeof name, kCFStringEncodingUTF8))
    name[0] = '\0';
  name[sizeof name - 1] = '\0';

  if (!typeExact || !subtypeExact || !manufacturerExact || (UInt32)type != desc.componentType ||
      (UInt32)subtype != desc.componentSubType || (UInt32)manufacturer != desc.componentManufacturer)
    return kAudioUnitErr_InvalidPropertyValue;

  CFTypeRef dataValue = Lookup(dict, kAUPresetDataKey);
  if (dataValue && CFGetTypeID(dataValue) != CFDataGetTypeID()) return kAudioUnitErr_InvalidPropertyValue;

  RecallPresetByName(name);  // nothing for "" or a name no preset bears

  if (!dataValue) return kAudioUnitErr_InvalidPropertyValue;  // the named preset stays recalled
  CFDataRef data = static_cast<CFDataRef>(dataValue);
  const CFIndex length = CFDataGetLength(data);
  if (length > INT_MAX) return kAudioUnitErr_InvalidPropertyValue;
  StateChunk chunk;
  if (!chunk.Resize((int)length)) return kAudio_MemFullError;
  if (length > 0) std::memcpy(chunk.Data(), CFDataGetBytePtr(data), (size_t)length);

  // The position after the last value read, or -1 for data that ended early:
  // both count as applied. From position 0 it is never 0.
  if (RestoreState(&chunk, 0) == 0) return kAudioUnitErr_InvalidPropertyValue;
  return noErr;
}
