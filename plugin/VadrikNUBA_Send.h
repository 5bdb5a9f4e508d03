// The plug-in: passes audio through, meters its momentary loudness and
// publishes it into the shared loudness block.
#pragma once

#include "IPlug_include_in_plug_hdr.h"

#include <ebur128.h>

#include <atomic>

class LoudnessSender;
class ICairoText;

class VadrikNUBA_Send : public IPlugFormatBase
{
public:
  // host thread, inside the format's creation lock
  explicit VadrikNUBA_Send(HostInstanceInfo instanceInfo);
  // host thread, after the host has released the instance
  ~VadrikNUBA_Send() override;

  // host thread (AAX: also the audio thread); creates the meter on the first
  // call and follows a change of the host's sample rate
  void ResetProcessing() override;
  // thread of the change (host, editor, state restore; VST3: audio thread)
  void HandleParamChange(int paramIdx, int source) override;
  // audio thread, once per block
  void ProcessDoubleBlock(double** inputs, double** outputs, int nFrames) override;

  ebur128_state* MeterState() const { return meterState.load(std::memory_order_acquire); }
  unsigned long MeterRate() const { return meterRate; }
  LoudnessSender* Sender() const { return sender; }
  ICairoText* Readout() const { return readout; }

  enum { kMaxFramesPerPiece = 8192 };

private:
  std::atomic<ebur128_state*> meterState{nullptr};
  LoudnessSender* sender = nullptr;
  double interleaved[2 * kMaxFramesPerPiece];
  ICairoText* readout = nullptr;
  unsigned long meterRate = 0;  // the rate the meter was made for
};
