#include "VadrikNUBA_Send.h"

#include "Editor.h"
#include "ICairoText.h"
#include "LoudnessBlock.h"
#include "LoudnessSender.h"
#include "PlugIdentity.h"

#include <ebur128.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The meter's rate: the host's rate truncated to a whole number. Rates no
// meter can take give 0, which makes no meter.
unsigned long MeterRateFor(double sampleRate)
{
  if (!(sampleRate >= 1.0) || sampleRate >= 4294967296.0) return 0;
  return (unsigned long)(uint64_t)sampleRate;
}

// Whether two host rates are the same rate, every NaN being one.
bool SameRate(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

bool VadrikNUBA_Send::MeterServesRate(unsigned long rate)
{
  // Found by running the meter over every whole rate up to 3400 Hz and
  // sparsely up to 3 MHz, under AddressSanitizer:
  // - below 16 Hz and above 2822400 Hz the library makes no meter;
  // - at 16 and 17 Hz its 400 ms window is shorter than the block it writes
  //   into it, and feeding frames corrupts the heap;
  // - below 3364 Hz (twice the corner of its high-shelf stage) the weighting
  //   filter diverges, and the meter then reads infinity or NaN for good,
  //   except in narrow bands where the shelf's pole pair happens to fold back
  //   inside the unit circle. Of those only 1122..1681 Hz is kept: validators
  //   try rates such as 1234.5678; the bands below 1121 Hz serve no host.
  return (rate >= 1122 && rate <= 1681) || (rate >= 3364 && rate <= 2822400);
}

VadrikNUBA_Send::VadrikNUBA_Send(HostInstanceInfo instanceInfo)
  : IPlugFormatBase(instanceInfo, kNumParams, PLUG_CHANNEL_IO, kNumPresets, PLUG_NAME, PLUG_PRODUCT, PLUG_MFR,
                    PLUG_VERSION, (int)PLUG_UNIQUE_ID, (int)PLUG_MFR_ID, PLUG_LATENCY, PLUG_DOES_MIDI,
                    PLUG_DOES_STATE_CHUNKS, PLUG_IS_INST, PLUG_SC_CHANS)
{
  meterState.store(nullptr);
  sender = nullptr;
  // No change notification: the shared flags stay as they are until the
  // first one.
  GetParam(kEnableTransmission)->SetupBoolean("Enable transmission", false, "", "");
  sender = new LoudnessSender(*this, LoudnessChannelName());
  readout = ComposeEditor(this);
  CreateDefaultPresets("-", 1);
}

VadrikNUBA_Send::~VadrikNUBA_Send()
{
  ebur128_state* meter = meterState.exchange(nullptr);
  if (meter) ebur128_destroy(&meter);
  // Gives the slot back so scanners and hosts that make and drop instances
  // all day do not use up the table.
  delete sender;
  sender = nullptr;
}

bool VadrikNUBA_Send::RememberRefusedRate(double hostRate)
{
  for (unsigned i = 0; i < refusedRateCount && i < (unsigned)kRefusedRatesKept; ++i)
    if (SameRate(refusedRates[i], hostRate)) return false;
  // A fixed record, since the AAX framework resets on the audio thread; past
  // its size the oldest rates are forgotten and said again.
  refusedRates[refusedRateCount++ % kRefusedRatesKept] = hostRate;
  return true;
}

void VadrikNUBA_Send::ResetProcessing()
{
  ScopedLock lock(Mutex());
  bool madeMeter = false;
  const double hostRate = GetSampleRate();
  const unsigned long rate = MeterRateFor(hostRate);
  ebur128_state* old = meterState.load(std::memory_order_relaxed);
  if (!old || rate != meterRate.load(std::memory_order_relaxed))
  {
    // The meter always matches the host's rate or is absent: a meter for an
    // old rate would read wrong values. Hosts change the rate only while the
    // plug-in is not processing.
    ebur128_state* meter = nullptr;
    if (MeterServesRate(rate))
    {
      meter = ebur128_init(2, rate, EBUR128_MODE_M);
      if (meter)
      {
        ebur128_set_channel(meter, 0, EBUR128_LEFT);
        ebur128_set_channel(meter, 1, EBUR128_RIGHT);
      }
      else
        std::fprintf(stderr, "VadrikNUBA_Send: no loudness meter at %.17g Hz: out of memory\n", hostRate);
    }
    else if (RememberRefusedRate(hostRate))
      std::fprintf(stderr, "VadrikNUBA_Send: no loudness meter at %.17g Hz: the meter cannot serve this rate\n",
                   hostRate);
    // Without a meter the readout shows nothing, as before the first block,
    // rather than the last loudness of another rate.
    if (!meter && readout) readout->UpdateText("");
    meterRate.store(meter ? rate : 0, std::memory_order_relaxed);
    meterState.store(meter, std::memory_order_release);
    if (meter) madeMeter = true;
    if (old) ebur128_destroy(&old);
  }
  // The first block after a reset reads the meter afresh, except after a
  // reset that changed nothing but the block size: the AAX framework makes
  // one on the audio thread whenever the slice size changes, and that must
  // not make every slice read.
  const int blockSize = GetBlockSize();
  if (madeMeter || blockSize == lastResetBlockSize) freshReads.fetch_add(1, std::memory_order_release);
  lastResetBlockSize = blockSize;
}

void VadrikNUBA_Send::HandleParamChange(int paramIdx, int source)
{
  (void)source;  // every notification rewrites the flags, whatever caused it
  ScopedLock lock(Mutex());
  if (paramIdx != kEnableTransmission) return;
  const double value = GetParam(kEnableTransmission)->Value();
  sender->SetTransmitEnabled(value >= 0.5);
}

double VadrikNUBA_Send::ReadMomentaryLoudness(ebur128_state* meter)
{
  double loudness = 0.0;
  ebur128_loudness_momentary(meter, &loudness);
  return loudness;
}

void VadrikNUBA_Send::ProcessDoubleBlock(double** inputs, double** outputs, int nFrames)
{
  if (nFrames <= 0) return;

  const unsigned asked = freshReads.load(std::memory_order_acquire);
  if (ebur128_state* meter = MeterState())
  {
    TransportInfo transport;  // every field at its "unknown" value
    ReadTransport(&transport);

    // The work buffer holds 8192 frames; a longer block is metered piece by
    // piece. A NaN or infinite sample would stay in the meter's filter for
    // good, so the meter takes it as silence; the audio passed through keeps
    // it.
    const double* left = inputs[0];
    const double* right = inputs[1];
    for (int done = 0; done < nFrames;)
    {
      const int n = (nFrames - done < kMaxFramesPerPiece) ? nFrames - done : kMaxFramesPerPiece;
      for (int i = 0; i < n; ++i)
      {
        const double l = left[done + i], r = right[done + i];
        interleaved[2 * i] = std::isfinite(l) ? l : 0.0;
        interleaved[2 * i + 1] = std::isfinite(r) ? r : 0.0;
      }
      ebur128_add_frames_double(meter, interleaved, (size_t)n);
      done += n;
    }

    // Reading re-sums the whole 400 ms window, so small blocks read only
    // every 10 ms of audio; in between they publish the last value read.
    fedSinceRead += (unsigned long long)nFrames;
    if (asked != freshReadsSeen)
    {
      freshReadsSeen = asked;
      const unsigned long rate = meterRate.load(std::memory_order_relaxed);
      readEvery = (rate + kReadsPerSecond - 1) / kReadsPerSecond;
      fedSinceRead = readEvery;
    }
    const bool read = fedSinceRead >= readEvery;
    if (read)
    {
      fedSinceRead = 0;
      lastLoudness = ReadMomentaryLoudness(meter);
    }
    sender->PublishLoudness(lastLoudness, transport.samplePos);

    if (read && readout)
    {
      char text[8];
      if (lastLoudness > -160.0)
        std::snprintf(text, sizeof text, "%.1f", lastLoudness);
      else
        std::strcpy(text, "-inf");
      readout->UpdateText(text);
    }
  }

  for (int c = 1; c >= 0; --c)
    if (outputs[c] != inputs[c]) std::memmove(outputs[c], inputs[c], sizeof(double) * (size_t)nFrames);
}
