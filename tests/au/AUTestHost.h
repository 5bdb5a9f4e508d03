// A small Audio Unit host for the component's tests: it registers the
// VadrikNUBA_Send.component bundle of the build tree the way a host does
// (both ways in: the factory of its AudioComponents list and the Component
// Manager entries of its ComponentManagerComponents list) and drives
// instances only through the platform's calls.
#pragma once

#include "AURenderSetup.h"

#include <AppleHost/AppleHost.h>
#include <AudioToolbox/AudioToolbox.h>

#include <string>
#include <vector>

namespace authost {

constexpr OSType kType = 0x61756678;          // 'aufx'
constexpr OSType kSubType = 0x4E755361;       // 'NuSa'
constexpr OSType kManufacturer = 0x5664526B;  // 'VdRk'
constexpr UInt32 kPluginPointerProperty = 0xFFFFFF9BU;

struct Registration
{
  std::string bundlePath;      // canonical
  AudioComponent factoryWay = nullptr;
  Component entryWay = nullptr;  // the Audio Unit's Component Manager entry
  Component carbonView = nullptr;
  AudioComponentFactoryFunction factory = nullptr;
};

// Registers the bundle once per process; fails the calling test when it
// cannot.
const Registration& Bundle();

// Sets the stream formats (non-interleaved Float32, channels each way), the
// sample rate and the maximum slice.
OSStatus Prepare(AudioUnit unit, double rate, UInt32 channels, UInt32 maxFrames);

// What the host feeds the unit; its timeline is the transport's.
struct Source : auhost::Transport
{
  double rate = 48000.0;
  double frequency = 1000.0;
  // Peak -23 dBFS in both channels: a 1 kHz tone that reads -23 LUFS.
  double amplitude[2] = {0.0707945784384138, 0.0707945784384138};
  double phase = 0.0;
  int pulls = 0;

  static OSStatus Render(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 bus,
                         UInt32 frames, AudioBufferList* data);
};

// Gives the unit the source as its input and its transport.
OSStatus Connect(AudioUnit unit, Source* source, bool withTransport = true);

// Formats for the channels and the largest slice, the source connected, the
// unit initialised: the first step that fails gives its status.
OSStatus Start(AudioUnit unit, Source* source, UInt32 channels, UInt32 maxFrames);

// Renders one slice of frames into out (channels x frames, planar) and
// advances the source's position. Returns the render status.
OSStatus RenderSlice(AudioUnit unit, Source* source, UInt32 frames, UInt32 channels,
                     std::vector<std::vector<float>>* out = nullptr);

// A listener of the unit's parameter 0 (the switch) changing: proc gets
// self. Null when it could not be made. AUListenerDispose ends it.
AUEventListenerRef ListenToTheSwitch(AudioUnit unit, AUEventListenerProc proc, void* self);

// The plug-in's address as the unit reports it.
void* PluginPointer(AudioUnit unit);

// Reads a CFString as UTF-8 ("<null>" for none).
std::string Text(CFStringRef s);

}  // namespace authost
