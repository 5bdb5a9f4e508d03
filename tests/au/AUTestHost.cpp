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
  if (!v || CFGetTypeID(v) != CFStringGetTypeID()) return std::string();
  return Text(static_cast<CFStringRef>(v));
}

Registration Register()
{
  Registration r;
  r.bundlePath = std::filesystem::canonical(VADRIK_AU_BUNDLE).string();
  const char* error = nullptr;
  r.factoryWay = AudioComponentRegisterFromBundle(r.bundlePath.c_str(), &error);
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
  AudioStreamBasicDescription f = {};
  f.mSampleRate = rate;
  f.mFormatID = kAudioFormatLinearPCM;
  f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved;
  f.mBytesPerPacket = 4;
  f.mFramesPerPacket = 1;
  f.mBytesPerFrame = 4;
  f.mChannelsPerFrame = channels;
  f.mBitsPerChannel = 32;
  OSStatus s = AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof f);
  if (s == noErr)
    s = AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f);
  if (s == noErr)
    s = AudioUnitSetProperty(unit, kAudioUnitProperty_SampleRate, kAudioUnitScope_Global, 0, &rate, sizeof rate);
  if (s == noErr)
    s = AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &maxFrames,
                             sizeof maxFrames);
  return s;
}

OSStatus Source::Render(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                        AudioBufferList* data)
{
  auto* s = static_cast<Source*>(refCon);
  ++s->pulls;
  AudioBuffer* b = &data->mBuffers[0];
  const double step = 2.0 * M_PI * s->frequency / s->rate;
  for (UInt32 c = 0; c < data->mNumberBuffers; ++c)
  {
    auto* out = static_cast<float*>(b[c].mData);
    for (UInt32 i = 0; i < frames; ++i) out[i] = (float)(s->amplitude[c < 2 ? c : 1] * std::sin(s->phase + step * i));
  }
  s->phase = std::fmod(s->phase + step * frames, 2.0 * M_PI);
  return noErr;
}

OSStatus Source::Transport(void* refCon, Boolean* playing, Boolean* changed, Float64* sample, Boolean* cycling,
                           Float64*, Float64*)
{
  auto* s = static_cast<Source*>(refCon);
  if (playing) *playing = true;
  if (changed) *changed = false;
  if (cycling) *cycling = false;
  if (sample) *sample = s->reportPosition ? s->samplePosition : -1.0;
  return noErr;
}

OSStatus Connect(AudioUnit unit, Source* source, bool withTransport)
{
  AURenderCallbackStruct cb = {Source::Render, source};
  OSStatus s = AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb);
  if (s != noErr || !withTransport) return s;
  HostCallbackInfo info = {};
  info.hostUserData = source;
  info.transportStateProc = Source::Transport;
  return AudioUnitSetProperty(unit, kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0, &info, sizeof info);
}

OSStatus RenderSlice(AudioUnit unit, Source* source, UInt32 frames, UInt32 channels,
                     std::vector<std::vector<float>>* out)
{
  std::vector<std::vector<float>> local;
  if (!out) out = &local;
  out->assign(channels, std::vector<float>(frames, 0.0f));
  struct
  {
    AudioBufferList list;
    AudioBuffer more[1];
  } io;
  io.list.mNumberBuffers = channels;
  AudioBuffer* b = &io.list.mBuffers[0];
  for (UInt32 c = 0; c < channels; ++c) b[c] = {1, frames * 4, (*out)[c].data()};
  AudioTimeStamp ts = {};
  ts.mSampleTime = source->samplePosition;
  ts.mFlags = kAudioTimeStampSampleTimeValid;
  AudioUnitRenderActionFlags flags = 0;
  OSStatus s = AudioUnitRender(unit, &flags, &ts, 0, frames, &io.list);
  source->samplePosition += frames;
  return s;
}

void* PluginPointer(AudioUnit unit)
{
  void* p = nullptr;
  UInt32 size = sizeof p;
  if (AudioUnitGetProperty(unit, kPluginPointerProperty, kAudioUnitScope_Global, 0, &p, &size) != noErr) return nullptr;
  return p;
}

}  // namespace authost
