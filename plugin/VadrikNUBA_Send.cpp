#include "VadrikNUBA_Send.h"

#include "Editor.h"
#include "ICairoText.h"
#include "LoudnessBlock.h"
#include "LoudnessSender.h"
#include "PlugIdentity.h"

#include <ebur128.h>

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

}  // namespace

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

void VadrikNUBA_Send::ResetProcessing()
{
  ScopedLock lock(Mutex());
  const unsigned long rate = MeterRateFor(GetSampleRate());
  ebur128_state* old = meterState.load(std::memory_order_relaxed);
  if (old && rate == meterRate) return;

  // A meter for the new rate is made complete before it replaces the old
  // one; when none can be made the old one stays and the next reset tries
  // again. Hosts change the rate only while the plug-in is not processing.
  ebur128_state* meter = rate ? ebur128_init(2, rate, EBUR128_MODE_M) : nullptr;
  if (!meter) return;
  ebur128_set_channel(meter, 0, EBUR128_LEFT);
  ebur128_set_channel(meter, 1, EBUR128_RIGHT);
  meterState.store(meter, std::memory_order_release);
  meterRate = rate;
  if (old) ebur128_destroy(&old);
}

void VadrikNUBA_Send::HandleParamChange(int paramIdx, int source)
{
  (void)source;  // every notification rewrites the flags, whatever caused it
  ScopedLock lock(Mutex());
  if (paramIdx != kEnableTransmission) return;
  const double value = GetParam(kEnableTransmission)->Value();
  sender->SetTransmitEnabled(value >= 0.5);
}

void VadrikNUBA_Send::ProcessDoubleBlock(double** inputs, double** outputs, int nFrames)
{
  if (nFrames <= 0) return;

  if (ebur128_state* meter = MeterState())
  {
    TransportInfo transport;  // every field at its "unknown" value
    ReadTransport(&transport);

    // The work buffer holds 8192 frames; a longer block is metered piece by
    // piece before the loudness is read.
    const double* left = inputs[0];
    const double* right = inputs[1];
    for (int done = 0; done < nFrames;)
    {
      const int n = (nFrames - done < kMaxFramesPerPiece) ? nFrames - done : kMaxFramesPerPiece;
      for (int i = 0; i < n; ++i)
      {
        interleaved[2 * i] = left[done + i];
        interleaved[2 * i + 1] = right[done + i];
      }
      ebur128_add_frames_double(meter, interleaved, (size_t)n);
      done += n;
    }

    double loudness = 0.0;
    ebur128_loudness_momentary(meter, &loudness);
    sender->PublishLoudness(loudness, transport.samplePos);

    char text[8];
    if (loudness > -160.0)
      std::snprintf(text, sizeof text, "%.1f", loudness);
    else
      std::strcpy(text, "-inf");
    if (readout) readout->UpdateText(text);
  }

  for (int c = 1; c >= 0; --c)
    if (outputs[c] != inputs[c]) std::memmove(outputs[c], inputs[c], sizeof(double) * (size_t)nFrames);
}
