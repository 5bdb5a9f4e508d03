/*
 * Configures an Audio Unit the way a host would before rendering: planar 32-bit float streams, the
 * sample rate and the slice size. It also sets the input callback and an optional transport that
 * reports a fixed playing state. Set-up calls pass through Step, so the first failing status and
 * its step name are what the caller gets back. RenderSlice then pulls one slice into caller-owned
 * channel planes.
 */
#include "AURenderSetup.h"

namespace auhost {

namespace {

// Keeps the first failure: the status, and its step when asked for.
bool Step(OSStatus* status, OSStatus result, const char* what, const char** step)
{
  // Once a step has failed, later results are ignored and the first failure's status and name
  // stay.
  if (*status != noErr) return false;
  *status = result;
  if (result != noErr && step) *step = what;
  return result == noErr;
}

}  // namespace

AudioStreamBasicDescription PlanarFloat(double rate, UInt32 channels)
{
  AudioStreamBasicDescription f = {};
  f.mSampleRate = rate;
  f.mFormatID = kAudioFormatLinearPCM;
  f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved;
  // Non-interleaved buffers hold one channel each, so a packet and a frame are one 4-byte float
  // even for two channels.
  f.mBytesPerPacket = 4;  // one channel's sample: the buffers are per channel
  f.mFramesPerPacket = 1;
  f.mBytesPerFrame = 4;
  f.mChannelsPerFrame = channels;
  f.mBitsPerChannel = 32;
  return f;
}

OSStatus SetFormats(AudioUnit unit, double rate, UInt32 channels, UInt32 maxFrames, const char** step)
{
  const AudioStreamBasicDescription f = PlanarFloat(rate, channels);
  OSStatus s = noErr;
  // The && chain skips the remaining set-up calls after a failure, so the unit is left partly
  // configured.
  Step(&s, AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof f),
       "setting the input format", step) &&
    Step(&s, AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f),
         "setting the output format", step) &&
    Step(&s, AudioUnitSetProperty(unit, kAudioUnitProperty_SampleRate, kAudioUnitScope_Global, 0, &rate, sizeof rate),
         "setting the sample rate", step) &&
    Step(&s,
         AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &maxFrames,
                              sizeof maxFrames),
         "setting the slice size", step);
  return s;
}

OSStatus Transport::Callback(void* refCon, Boolean* playing, Boolean* changed, Float64* sample, Boolean* cycling,
                             Float64*, Float64*)
{
  auto* t = static_cast<Transport*>(refCon);
  if (playing) *playing = true;
  if (changed) *changed = false;
  if (cycling) *cycling = false;
  // With reportPosition false the host reports -1.0 rather than the position.
  if (sample) *sample = t->reportPosition ? t->samplePosition : -1.0;
  return noErr;
}

OSStatus Connect(AudioUnit unit, AURenderCallback input, void* inputRefCon, Transport* transport, const char** step)
{
  AURenderCallbackStruct cb = {input, inputRefCon};
  OSStatus s = noErr;
  // Without a transport, only the input callback is set and the host callbacks stay unset.
  if (!Step(&s, AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb),
            "setting the input", step) ||
      !transport)
    return s;
  HostCallbackInfo info = {};
  info.hostUserData = transport;
  info.transportStateProc = Transport::Callback;
  Step(&s, AudioUnitSetProperty(unit, kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0, &info, sizeof info),
       "setting the host callbacks", step);
  return s;
}

OSStatus RenderSlice(AudioUnit unit, double samplePosition, UInt32 frames, float* const* out, UInt32 channels)
{
  if (channels > kMaxChannels) return kAudio_ParamError;
  // The list's buffer array runs on into `more`.
  struct
  {
    AudioBufferList list;
    // Together with list's own buffer, this gives room for kMaxChannels buffers.
    AudioBuffer more[kMaxChannels - 1];
  } io;
  io.list.mNumberBuffers = channels;
  AudioBuffer* b = &io.list.mBuffers[0];
  // Each buffer is one channel of frames floats, so 512 frames need 2048 bytes in each plane.
  for (UInt32 c = 0; c < channels; ++c) b[c] = {1, frames * 4, out[c]};
  AudioTimeStamp ts = {};
  ts.mSampleTime = samplePosition;
  ts.mFlags = kAudioTimeStampSampleTimeValid;
  AudioUnitRenderActionFlags flags = 0;
  // Renders on bus 0. The unit fills the caller's planes and pulls its input through the callback
  // set by Connect.
  return AudioUnitRender(unit, &flags, &ts, 0, frames, &io.list);
}

}  // namespace auhost
