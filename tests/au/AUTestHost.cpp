/*
 * Registers the bundle under test once through its factory, also registers each Component Manager
 * entry its Info.plist lists, and gives tests helpers to format, connect, initialise and render a
 * unit fed by a sine source. Bundle() caches the Registration, so every test shares one loaded
 * image. Start runs Prepare, Connect and AudioUnitInitialize in that order and stops at the first
 * error. RenderSlice advances the source's sample position on each call, whether the render
 * succeeded or not.
 */
#include "AUTestHost.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace authost {

namespace {

std::string String(CFTypeRef v)
{
  // Null or non-string values give an empty string, so a missing plist key yields an empty code.
  if (!v || CFGetTypeID(v) != CFStringGetTypeID()) return std::string();
  return Text(static_cast<CFStringRef>(v));
}

Registration Register()
{
  Registration r;
  r.bundlePath = std::filesystem::canonical(VADRIK_AU_BUNDLE).string();
  const char* error = nullptr;
  r.factoryWay = AudioComponentRegisterFromBundle(r.bundlePath.c_str(), &error);
  // If the bundle cannot be registered, the failure is recorded and every other field is left
  // unset.
  if (!r.factoryWay)
  {
    ADD_FAILURE() << "cannot register " << r.bundlePath << ": " << (error ? error : "");
    return r;
  }
  r.factory = reinterpret_cast<AudioComponentFactoryFunction>(
    AudioComponentGetImageSymbol(r.factoryWay, "VadrikNUBA_Send_Factory"));

  // The Component Manager registrations the bundle lists.
  CFURLRef url = CFURLCreateFromFileSystemRepresentation(
    nullptr, reinterpret_cast<const UInt8*>(r.bundlePath.c_str()), (CFIndex)r.bundlePath.size(), true);
  CFBundleRef bundle = CFBundleCreate(nullptr, url);
  CFRelease(url);
  // Each array entry gives type, subtype and manufacturer as strings converted by
  // AudioComponentCodeFromString, plus an entryPoint symbol; entries whose symbol the image does
  // not export are skipped.
  CFTypeRef list = bundle ? CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("ComponentManagerComponents")) : nullptr;
  if (list && CFGetTypeID(list) == CFArrayGetTypeID())
  {
    for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(list)); ++i)
    {
      auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(list), i));
      ComponentDescription cd = {};
      cd.componentType = AudioComponentCodeFromString(String(CFDictionaryGetValue(entry, CFSTR("type"))).c_str());
      cd.componentSubType = AudioComponentCodeFromString(String(CFDictionaryGetValue(entry, CFSTR("subtype"))).c_str());
      cd.componentManufacturer =
        AudioComponentCodeFromString(String(CFDictionaryGetValue(entry, CFSTR("manufacturer"))).c_str());
      auto proc = reinterpret_cast<ComponentRoutineUPP>(AudioComponentGetImageSymbol(
        r.factoryWay, String(CFDictionaryGetValue(entry, CFSTR("entryPoint"))).c_str()));
      if (!proc) continue;
      Component c = RegisterComponent(&cd, proc, 0, nullptr, nullptr, nullptr);
      // The Carbon view type fills carbonView and any other type fills entryWay; if several
      // entries share a kind, the last one wins.
      if (cd.componentType == kAudioUnitCarbonViewComponentType)
        r.carbonView = c;
      else
        r.entryWay = c;
    }
  }
  if (bundle) CFRelease(bundle);
  return r;
}

}  // namespace

const Registration& Bundle()
{
  static const Registration r = Register();
  return r;
}

std::string Text(CFStringRef s)
{
  char buffer[512];
  if (!s || !CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8)) return "<null>";
  return buffer;
}

OSStatus Prepare(AudioUnit unit, double rate, UInt32 channels, UInt32 maxFrames)
{
  return auhost::SetFormats(unit, rate, channels, maxFrames);
}

OSStatus Source::Render(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                        AudioBufferList* data)
{
  auto* s = static_cast<Source*>(refCon);
  ++s->pulls;
  AudioBuffer* b = &data->mBuffers[0];
  // Phase advance per sample; for example 440 Hz at 48000 Hz gives 2π·440/48000 ≈ 0.0576 radians.
  const double step = 2.0 * M_PI * s->frequency / s->rate;
  for (UInt32 c = 0; c < data->mNumberBuffers; ++c)
  {
    auto* out = static_cast<float*>(b[c].mData);
    // Channels 0 and 1 use their own amplitude, and any channel past the second reuses
    // amplitude[1].
    for (UInt32 i = 0; i < frames; ++i) out[i] = (float)(s->amplitude[c < 2 ? c : 1] * std::sin(s->phase + step * i));
  }
  // The phase carries across calls so slices join without a jump, and is wrapped into one period
  // so it does not grow without bound.
  s->phase = std::fmod(s->phase + step * frames, 2.0 * M_PI);
  return noErr;
}

OSStatus Connect(AudioUnit unit, Source* source, bool withTransport)
{
  // The source doubles as the transport refcon only when withTransport is set.
  return auhost::Connect(unit, Source::Render, source, withTransport ? source : nullptr);
}

AUEventListenerRef ListenToTheSwitch(AudioUnit unit, AUEventListenerProc proc, void* self)
{
  AUEventListenerRef listener = nullptr;
  // Zero intervals, and only value changes of parameter 0 in global scope; if adding the event
  // fails, the listener is disposed and null is returned.
  if (AUEventListenerCreate(proc, self, nullptr, nullptr, 0.0f, 0.0f, &listener) != noErr) return nullptr;
  AudioUnitEvent event = {};
  event.mEventType = kAudioUnitEvent_ParameterValueChange;
  event.mArgument.mParameter = {unit, 0, kAudioUnitScope_Global, 0};
  if (AUEventListenerAddEventType(listener, nullptr, &event) == noErr) return listener;
  AUListenerDispose(listener);
  return nullptr;
}

OSStatus Start(AudioUnit unit, Source* source, UInt32 channels, UInt32 maxFrames)
{
  OSStatus r = Prepare(unit, source->rate, channels, maxFrames);
  if (r == noErr) r = Connect(unit, source);
  if (r == noErr) r = AudioUnitInitialize(unit);
  return r;
}

OSStatus RenderSlice(AudioUnit unit, Source* source, UInt32 frames, UInt32 channels,
                     std::vector<std::vector<float>>* out)
{
  std::vector<std::vector<float>> local;
  // Without an out vector the samples land in a local one, so the caller can render just for
  // effect; each call refills channels × frames zeros.
  if (!out) out = &local;
  out->assign(channels, std::vector<float>(frames, 0.0f));
  float* planes[auhost::kMaxChannels] = {};
  // Only the first kMaxChannels planes get buffers; any planes past that stay null.
  for (UInt32 c = 0; c < channels && c < auhost::kMaxChannels; ++c) planes[c] = (*out)[c].data();
  OSStatus s = auhost::RenderSlice(unit, source->samplePosition, frames, planes, channels);
  // The position advances even when the render fails, keeping later slices on the same timeline.
  source->samplePosition += frames;
  return s;
}

void* PluginPointer(AudioUnit unit)
{
  void* p = nullptr;
  UInt32 size = sizeof p;
  // Any error from the property call reads as a null pointer.
  if (AudioUnitGetProperty(unit, kPluginPointerProperty, kAudioUnitScope_Global, 0, &p, &size) != noErr) return nullptr;
  return p;
}

}  // namespace authost
