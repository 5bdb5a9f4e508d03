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
  // [host thread] inside the format's creation lock
  explicit VadrikNUBA_Send(HostInstanceInfo instanceInfo);
  // [host thread] after the host has released the instance
  ~VadrikNUBA_Send() override;

  // [host thread] [audio thread] (AAX: also the audio thread); creates the meter on the first
  // call and follows a change of the host's sample rate. At a rate the meter
  // cannot serve (MeterServesRate) there is no meter: audio passes through,
  // nothing is metered or published and the readout is empty until a reset
  // at a rate it serves; the refusal is said once per host rate.
  void ResetProcessing() override;
  // [any thread] the thread of the change (host, editor, state restore;
  // VST3: audio thread)
  void HandleParamChange(int paramIdx, int source) override;
  // [audio thread] once per block: feeds every frame to the meter (a NaN or
  // infinite sample as silence); reads the loudness on the first block after
  // a reset (except one that changed only the block size) and whenever 10 ms
  // of audio at the meter's rate have been fed since the last read; publishes
  // the last value read with this block's position; formats the readout when
  // it read; passes the audio through unchanged.
  void ProcessDoubleBlock(double** inputs, double** outputs, int nFrames) override;

  ebur128_state* MeterState() const { return meterState.load(std::memory_order_acquire); }
  unsigned long MeterRate() const { return meterRate.load(std::memory_order_relaxed); }
  LoudnessSender* Sender() const { return sender; }
  ICairoText* Readout() const { return readout; }

  enum { kMaxFramesPerPiece = 8192 };
  // Reads of the meter are at least this far apart, in 1/x of a second.
  enum { kReadsPerSecond = 100 };

protected:
  // [audio thread] the meter's momentary loudness (LUFS; minus infinity for
  // silence). A seam for tests that need a given loudness.
  virtual double ReadMomentaryLoudness(ebur128_state* meter);

private:
  // Whether a meter is made for the whole rate (the host's rate truncated):
  // the rates at which the meter library neither overruns its buffers nor
  // lets its weighting filter diverge.
  static bool MeterServesRate(unsigned long rate);

  std::atomic<ebur128_state*> meterState{nullptr};
  LoudnessSender* sender = nullptr;
  double interleaved[2 * kMaxFramesPerPiece];
  ICairoText* readout = nullptr;
  std::atomic<unsigned long> meterRate{0};  // the rate the meter was made for
  std::atomic<unsigned> freshReads{0};      // counts the resets after which the next block reads
  // Under the plug-in mutex.
  int lastResetBlockSize = -1;
  // The host rates whose refusal was said, so that each is said once.
  // True when hostRate was not among them (it is now).
  bool RememberRefusedRate(double hostRate);
  static constexpr int kRefusedRatesKept = 16;
  double refusedRates[kRefusedRatesKept] = {};
  unsigned refusedRateCount = 0;

  // The audio thread's own.
  unsigned freshReadsSeen = 0;          // freshReads at the last read
  unsigned long long fedSinceRead = 0;  // frames fed since the last read
  unsigned long long readEvery = 0;     // frames in 10 ms at the meter's rate, rounded up
  double lastLoudness = 0.0;            // the last value read
};
