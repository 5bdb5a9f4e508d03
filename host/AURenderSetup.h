// How a host sets an Audio Unit up to render and renders one slice: the
// stream formats, the input callback and the transport, and the buffer list
// of a slice. The host program and the component's tests share it, so both
// drive the unit the same way.
#pragma once

#include <AudioToolbox/AudioToolbox.h>

namespace auhost {

// The most channels a slice carries (the plug-in takes mono or stereo).
constexpr UInt32 kMaxChannels = 2;

// Non-interleaved 32-bit float at rate, channels per frame.
AudioStreamBasicDescription PlanarFloat(double rate, UInt32 channels);

// Any thread the unit is not rendering on, before AudioUnitInitialize: sets
// the input and output stream formats (PlanarFloat), the sample rate and the
// maximum slice. Returns the first failing call's status, and names its step
// in *step ("setting the input format", ...) when step is given.
OSStatus SetFormats(AudioUnit unit, double rate, UInt32 channels, UInt32 maxFrames, const char** step = nullptr);

// Where the host's timeline stands, as its transport callback reports it:
// playing, not cycling, at samplePosition (-1 when reportPosition is off).
struct Transport
{
  double samplePosition = 0.0;
  bool reportPosition = true;

  // Render thread, inside AudioUnitRender.
  static OSStatus Callback(void* refCon, Boolean* playing, Boolean* changed, Float64* sample, Boolean* cycling,
                           Float64* cycleStart, Float64* cycleEnd);
};

// Any thread the unit is not rendering on: gives the unit input (pulled
// with inputRefCon) and, when transport is given, the host callbacks that
// report it. Returns the first failing call's status, and names its step in
// *step ("setting the input" or "setting the host callbacks").
OSStatus Connect(AudioUnit unit, AURenderCallback input, void* inputRefCon, Transport* transport,
                 const char** step = nullptr);

// The render thread: renders frames into out[0..channels) (planar, each at
// least frames long) with the slice's time stamp at samplePosition. No
// allocation. kAudio_ParamError for more than kMaxChannels channels.
OSStatus RenderSlice(AudioUnit unit, double samplePosition, UInt32 frames, float* const* out, UInt32 channels);

}  // namespace auhost
