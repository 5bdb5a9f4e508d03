// vadrik_au_host: loads VadrikNUBA_Send.component as an Audio Unit host does
// and plays audio through it, printing what the plug-in shows and publishes.
//
//   vadrik_au_host [--bundle DIR] [--enable] [--png FILE] [--block N]
//                  [--seconds S] [FILE.wav]
//
// Without a file it plays a 1 kHz tone at -23 dBFS peak in both channels (it
// reads -23 LUFS). It uses the component only through its exports, the
// platform's Audio Unit calls and the Cocoa view the component hands out.
#import <AudioUnit/AUCocoaUIView.h>

#include <AppleHost/AppleHost.h>
#include <AudioToolbox/AudioToolbox.h>

#include "SharedBlockReader.h"
#include "WavFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// What the editor's view offers besides being a view (our AppKit stand-in has
// no screen): the redraw check, the readout's text and a picture.
@protocol EditorViewWithoutScreen
- (BOOL)redrawIfDirty;
- (NSString*)readoutText;
- (BOOL)writePNGToFile:(NSString*)path;
@end

namespace {

const OSType kType = 0x61756678, kSubType = 0x4E755361, kManufacturer = 0x5664526B;  // aufx NuSa VdRk

struct Player
{
  WavData audio;
  size_t next = 0;           // next frame to hand the unit
  double position = 0.0;     // the timeline at the start of the slice being rendered

  static OSStatus Input(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                        AudioBufferList* data)
  {
    auto* p = static_cast<Player*>(refCon);
    AudioBuffer* b = &data->mBuffers[0];
    for (UInt32 c = 0; c < data->mNumberBuffers; ++c)
    {
      auto* out = static_cast<float*>(b[c].mData);
      const std::vector<float>& in = p->audio.channels[c < p->audio.channels.size() ? c : 0];
      for (UInt32 i = 0; i < frames; ++i) out[i] = p->next + i < in.size() ? in[p->next + i] : 0.0f;
    }
    return noErr;
  }
  static OSStatus Transport(void* refCon, Boolean* playing, Boolean* changed, Float64* sample, Boolean* cycling,
                            Float64*, Float64*)
  {
    auto* p = static_cast<Player*>(refCon);
    if (playing) *playing = true;
    if (changed) *changed = false;
    if (cycling) *cycling = false;
    if (sample) *sample = p->position;
    return noErr;
  }
};

int Usage(const char* self)
{
  std::fprintf(stderr,
               "usage: %s [--bundle DIR] [--enable] [--png FILE] [--block N] [--seconds S] [FILE.wav]\n"
               "  plays FILE.wav (16/24/32-bit PCM or 32-bit float, mono or stereo) or a 1 kHz tone\n"
               "  through VadrikNUBA_Send.component and prints its readout and shared-block slot\n",
               self);
  return 2;
}

std::string Text(CFStringRef s)
{
  char buffer[512];
  if (!s || !CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8)) return std::string();
  return buffer;
}

bool Check(OSStatus status, const char* what)
{
  if (status == noErr) return true;
  std::fprintf(stderr, "vadrik_au_host: %s failed (%d)\n", what, (int)status);
  return false;
}

double Lufs(double linear) { return linear > 0.0 ? 20.0 * std::log10(linear) : -INFINITY; }

}  // namespace

int main(int argc, char** argv)
{
  std::string bundle = VADRIK_AU_BUNDLE, png, wav;
  bool enable = false;
  long block = 512;
  double seconds = 3.0;
  for (int i = 1; i < argc; ++i)
  {
    const std::string a = argv[i];
    if (a == "--bundle" && i + 1 < argc) bundle = argv[++i];
    else if (a == "--png" && i + 1 < argc) png = argv[++i];
    else if (a == "--enable") enable = true;
    else if (a == "--block" && i + 1 < argc) block = std::strtol(argv[++i], nullptr, 10);
    else if (a == "--seconds" && i + 1 < argc) seconds = std::strtod(argv[++i], nullptr);
    else if (a == "-h" || a == "--help") return Usage(argv[0]);
    else if (!a.empty() && a[0] != '-' && wav.empty()) wav = a;
    else return Usage(argv[0]);
  }
  if (block < 1 || block > 8192 || !(seconds > 0.0) || seconds > 3600.0) return Usage(argv[0]);

  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  Player player;
  if (!wav.empty())
  {
    std::string error;
    if (!ReadWav(wav.c_str(), &player.audio, &error))
    {
      std::fprintf(stderr, "vadrik_au_host: %s: %s\n", wav.c_str(), error.c_str());
      return 1;
    }
  }
  else
  {
    const double rate = 48000.0, amplitude = std::pow(10.0, -23.0 / 20.0);
    player.audio.sampleRate = rate;
    const size_t frames = (size_t)(seconds * rate);
    player.audio.channels.assign(2, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i)
      player.audio.channels[0][i] = player.audio.channels[1][i] =
        (float)(amplitude * std::sin(2.0 * M_PI * 1000.0 * (double)i / rate));
  }
  const UInt32 channels = (UInt32)player.audio.channels.size();
  const double rate = player.audio.sampleRate;
  std::printf("input: %s, %u channel%s, %.0f Hz, %.2f s\n", wav.empty() ? "1 kHz tone at -23 dBFS" : wav.c_str(),
              channels, channels == 1 ? "" : "s", rate, (double)player.audio.Frames() / rate);

  // Load the bundle and open an instance, as a host does.
  const char* error = nullptr;
  if (!AudioComponentRegisterFromBundle(bundle.c_str(), &error))
  {
    std::fprintf(stderr, "vadrik_au_host: cannot load %s: %s\n", bundle.c_str(), error ? error : "");
    return 1;
  }
  AudioComponentDescription desc = {kType, kSubType, kManufacturer, 0, 0};
  AudioComponent component = AudioComponentFindNext(nullptr, &desc);
  CFStringRef name = nullptr;
  if (!component || AudioComponentCopyName(component, &name) != noErr) return Check(kAudio_ParamError, "finding the component"), 1;
  std::printf("component: %s\n", Text(name).c_str());
  CFRelease(name);
  AudioUnit unit = nullptr;
  if (!Check(AudioComponentInstanceNew(component, &unit), "opening an instance")) return 1;

  // Formats, rate, slice size, input and transport.
  AudioStreamBasicDescription f = {};
  f.mSampleRate = rate;
  f.mFormatID = kAudioFormatLinearPCM;
  f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved;
  f.mBytesPerPacket = f.mBytesPerFrame = 4;
  f.mFramesPerPacket = 1;
  f.mChannelsPerFrame = channels;
  f.mBitsPerChannel = 32;
  UInt32 maxFrames = (UInt32)block;
  AURenderCallbackStruct input = {Player::Input, &player};
  HostCallbackInfo callbacks = {};
  callbacks.hostUserData = &player;
  callbacks.transportStateProc = Player::Transport;
  bool ok = Check(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof f), "setting the input format") &&
            Check(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f), "setting the output format") &&
            Check(AudioUnitSetProperty(unit, kAudioUnitProperty_SampleRate, kAudioUnitScope_Global, 0, &rate, sizeof rate), "setting the sample rate") &&
            Check(AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &maxFrames, sizeof maxFrames), "setting the slice size") &&
            Check(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &input, sizeof input), "setting the input") &&
            Check(AudioUnitSetProperty(unit, kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0, &callbacks, sizeof callbacks), "setting the host callbacks") &&
            Check(AudioUnitInitialize(unit), "initialising");
  if (ok && enable)
  {
    ok = Check(AudioUnitSetParameter(unit, 0, kAudioUnitScope_Global, 0, 1.0f, 0), "enabling transmission");
    if (ok) std::printf("\"Enable transmission\" switched on\n");
  }

  // The editor, through the Cocoa view factory the component names.
  NSView* view = nil;
  id<AUCocoaUIBase> factory = nil;
  AudioUnitCocoaViewInfo info = {};
  UInt32 size = sizeof info;
  if (ok && AudioUnitGetProperty(unit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, &info, &size) == noErr)
  {
    Class cls = NSClassFromString([NSString stringWithUTF8String:Text(info.mCocoaAUViewClass[0]).c_str()]);
    CFRelease(info.mCocoaAUViewBundleLocation);
    CFRelease(info.mCocoaAUViewClass[0]);
    if (cls && [cls conformsToProtocol:@protocol(AUCocoaUIBase)])
    {
      factory = [[cls alloc] init];
      view = [[factory uiViewForAudioUnit:unit withSize:NSMakeSize(256, 256)] retain];
    }
  }
  if (ok && !view) std::printf("(the component offers no editor view)\n");
  auto readout = [&]() -> std::string {
    if (!view) return "?";
    if ([view respondsToSelector:@selector(redrawIfDirty)]) [(id<EditorViewWithoutScreen>)view redrawIfDirty];
    if (![view respondsToSelector:@selector(readoutText)]) return "?";
    NSString* text = [(id<EditorViewWithoutScreen>)view readoutText];
    return text ? [text UTF8String] : "?";
  };

  // Play, a line every 250 ms of audio.
  SharedBlockReader reader;
  if (ok && !reader.IsOpen()) std::printf("(the shared block \"VadrikNUBA\" is not there)\n");
  std::vector<std::vector<float>> out(channels, std::vector<float>((size_t)block));
  const size_t total = player.audio.Frames();
  const size_t every = (size_t)(rate * 0.25);
  size_t nextLine = every, mismatches = 0;
  int slot = -1;
  double loudest = -INFINITY, lastLinear = 0.0;
  while (ok && player.next < total)
  {
    const UInt32 n = (UInt32)std::min<size_t>((size_t)block, total - player.next);
    struct
    {
      AudioBufferList list;
      AudioBuffer more[1];
    } io;
    io.list.mNumberBuffers = channels;
    AudioBuffer* b = &io.list.mBuffers[0];
    for (UInt32 c = 0; c < channels; ++c) b[c] = {1, n * 4, out[c].data()};
    AudioTimeStamp ts = {};
    ts.mSampleTime = player.position;
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    AudioUnitRenderActionFlags flags = 0;
    if (!Check(AudioUnitRender(unit, &flags, &ts, 0, n, &io.list), "rendering")) { ok = false; break; }
    for (UInt32 c = 0; c < channels; ++c)
      for (UInt32 i = 0; i < n; ++i)
        if (out[c][i] != player.audio.channels[c][player.next + i]) ++mismatches;
    // The instance's slot is the one that holds the position of this slice
    // (looked for again should another instance show the same position). A
    // user whose host gives no position may share the slot and overwrite it
    // with -1 at any moment: a slice not seen keeps the slot last found.
    if (slot < 0 || reader.Slot(slot).samplePosition != player.position)
    {
      const int found = reader.FindSlot(player.position);
      if (found >= 0) slot = found;
    }
    const LoudnessSlot s = reader.Slot(slot);
    if (slot >= 0)
    {
      lastLinear = s.linearLoudness;
      if (Lufs(s.linearLoudness) > loudest) loudest = Lufs(s.linearLoudness);
    }
    player.next += n;
    player.position += n;
    if (player.next >= nextLine || player.next >= total)
    {
      nextLine += every;
      if (slot >= 0)
        std::printf("%7.2f s  readout %-6s  slot %3d: position %10.0f  loudness %.6f (%6.1f LUFS)  %s\n",
                    player.position / rate, readout().c_str(), slot, s.samplePosition, s.linearLoudness,
                    Lufs(s.linearLoudness), reader.Enabled(slot) ? "enabled" : "not enabled");
      else
        std::printf("%7.2f s  readout %-6s  (no slot found)\n", player.position / rate, readout().c_str());
    }
  }

  if (ok)
  {
    std::printf("summary: %zu frames in slices of %ld; output %s the input%s; slot %d, last loudness %.1f LUFS, "
                "loudest %.1f LUFS; readout \"%s\"; transmission %s\n",
                total, block, mismatches ? "differs from" : "equals", mismatches ? "" : " (passed through)", slot,
                Lufs(lastLinear), loudest, readout().c_str(), slot >= 0 && reader.Enabled(slot) ? "enabled" : "not enabled");
    if (mismatches) ok = false;
  }
  if (ok && !png.empty())
  {
    if (view && [view respondsToSelector:@selector(writePNGToFile:)] &&
        [(id<EditorViewWithoutScreen>)view writePNGToFile:[NSString stringWithUTF8String:png.c_str()]])
      std::printf("editor written to %s\n", png.c_str());
    else
      ok = Check(kAudio_FileNotFoundError, "writing the editor as PNG");
  }

  [view release];
  [(id)factory release];
  AudioUnitUninitialize(unit);
  AudioComponentInstanceDispose(unit);
  [pool release];
  return ok ? 0 : 1;
}
