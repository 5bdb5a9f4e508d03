// Cost per second of audio of the plug-in's block processing, beside the bare
// meter called on every block, at several block sizes and rates; and the
// Audio Unit's render path (pull, float/double conversions, processing)
// through the component as a host drives it. The "core" counter is the
// share of one core that one instance needs to keep up with real time.
//
// The editor: a full repaint and the readout's redraw, and the memory each
// instance (with its editor) adds to a process that holds many.
//
// Goals: for blocks of 16 frames and more, no block size costs more than
// 1.2 x the plug-in's cost at 512 frames (48 kHz) or 2048 frames (192 kHz);
// 1-frame blocks cost at most 2 % of a core at 48 kHz.
#include "AUTestHost.h"
#include "ICairoText.h"
#include "IGraphics.h"
#include "PrivateShm.h"
#include "TestPlug.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const int kBlocks[] = {1, 16, 32, 64, 128, 512, 2048, 4096};
const int kRates[] = {48000, 192000};

void RatesAndBlocks(benchmark::internal::Benchmark* b)
{
  b->ArgNames({"rate", "block"});
  for (int rate : kRates)
    for (int block : kBlocks) b->Args({rate, block});
}

// One second of a stereo signal at the rate, planar and interleaved, read
// round and round block by block (so that the meter's window keeps changing).
struct Signal
{
  const size_t frames;
  std::vector<double> l, r, interleaved;
  std::vector<float> lf, rf;
  size_t at = 0;
  explicit Signal(int rate)
    : frames((size_t)rate), l(frames), r(frames), interleaved(2 * frames), lf(frames), rf(frames)
  {
    for (size_t i = 0; i < frames; ++i)
    {
      const double env = 0.05 + 0.1 * std::fabs(std::sin(2.0 * M_PI * 3.0 * (double)i / rate));
      l[i] = env * std::sin(2.0 * M_PI * 997.0 * (double)i / rate);
      r[i] = env * std::cos(2.0 * M_PI * 331.0 * (double)i / rate);
      interleaved[2 * i] = l[i];
      interleaved[2 * i + 1] = r[i];
      lf[i] = (float)l[i];
      rf[i] = (float)r[i];
    }
  }
  // Where the next block of n frames starts (a block never wraps).
  size_t Next(size_t n)
  {
    if (at + n > frames) at = 0;
    const size_t start = at;
    at += n;
    return start;
  }
};

void ReportCost(benchmark::State& state, int rate, int block)
{
  const double audioSeconds = (double)state.iterations() * block / rate;
  state.counters["core"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * block);
}

void BM_Plugin(benchmark::State& state)
{
  const int rate = (int)state.range(0), block = (int)state.range(1);
  PlugChannelGuard guard;
  auto plug = std::make_unique<TestPlug>();
  plug->SetSampleRate(rate);
  plug->ResetProcessing();
  Signal s(rate);
  std::vector<double> outL((size_t)block), outR((size_t)block);
  double* out[2] = {outL.data(), outR.data()};
  for (auto _ : state)
  {
    const size_t at = s.Next((size_t)block);
    double* in[2] = {s.l.data() + at, s.r.data() + at};
    plug->ProcessDoubleBlock(in, out, block);
  }
  ReportCost(state, rate, block);
}

// What the plug-in did before it bounded its reads: the meter fed and read on
// every block.
void BM_BareMeterReadEveryBlock(benchmark::State& state)
{
  const int rate = (int)state.range(0), block = (int)state.range(1);
  ebur128_state* meter = ebur128_init(2, (unsigned long)rate, EBUR128_MODE_M);
  ebur128_set_channel(meter, 0, EBUR128_LEFT);
  ebur128_set_channel(meter, 1, EBUR128_RIGHT);
  Signal s(rate);
  for (auto _ : state)
  {
    const size_t at = s.Next((size_t)block);
    ebur128_add_frames_double(meter, s.interleaved.data() + 2 * at, (size_t)block);
    double l = 0.0;
    ebur128_loudness_momentary(meter, &l);
    benchmark::DoNotOptimize(l);
  }
  ReportCost(state, rate, block);
  ebur128_destroy(&meter);
}

// The host's input: copies the next block of the signal as floats.
OSStatus PullSignal(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                    AudioBufferList* data)
{
  auto* s = static_cast<Signal*>(refCon);
  const size_t at = s->Next(frames);
  AudioBuffer* b = &data->mBuffers[0];
  for (UInt32 c = 0; c < data->mNumberBuffers; ++c)
    std::memcpy(b[c].mData, (c == 0 ? s->lf : s->rf).data() + at, frames * sizeof(float));
  return noErr;
}

void BM_AudioUnitRender(benchmark::State& state)
{
  const int rate = (int)state.range(0), block = (int)state.range(1);
  // The unit publishes into the product's block: this program's own, or none.
  if (const char* refusal = EnterPrivateShm())
  {
    state.SkipWithError(refusal);
    return;
  }
  AudioUnit unit = nullptr;
  if (AudioComponentInstanceNew(authost::Bundle().factoryWay, &unit) != noErr)
  {
    state.SkipWithError("cannot open the Audio Unit");
    return;
  }
  Signal s(rate);
  auhost::Transport transport;  // reports the timeline position
  if (auhost::SetFormats(unit, rate, 2, 4096) != noErr || auhost::Connect(unit, PullSignal, &s, &transport) != noErr ||
      AudioUnitInitialize(unit) != noErr)
  {
    state.SkipWithError("cannot set the Audio Unit up");
    AudioComponentInstanceDispose(unit);
    return;
  }
  std::vector<float> out[2] = {std::vector<float>((size_t)block), std::vector<float>((size_t)block)};
  float* planes[2] = {out[0].data(), out[1].data()};
  for (auto _ : state)
  {
    if (auhost::RenderSlice(unit, transport.samplePosition, (UInt32)block, planes, 2) != noErr)
    {
      state.SkipWithError("render failed");
      break;
    }
    transport.samplePosition += block;
  }
  ReportCost(state, rate, block);
  AudioUnitUninitialize(unit);
  AudioComponentInstanceDispose(unit);
}

// An instance whose editor finds its artwork and font: the component bundle,
// registered, is where the editor looks them up.
std::unique_ptr<TestPlug> PlugWithArtwork()
{
  authost::Bundle();
  return std::make_unique<TestPlug>();
}

// The whole editor drawn again, as when its window opens.
void BM_EditorFullRepaint(benchmark::State& state)
{
  PlugChannelGuard guard;
  auto plug = PlugWithArtwork();
  IGraphics* gui = plug->GetGUI();
  for (auto _ : state) gui->DrawAll();
}

// A new readout text and the redraw check that draws it (its area: the
// background beneath, then the text).
void BM_EditorReadoutRedraw(benchmark::State& state)
{
  PlugChannelGuard guard;
  auto plug = PlugWithArtwork();
  IGraphics* gui = plug->GetGUI();
  auto* readout = dynamic_cast<ICairoText*>(gui->GetControl(2));
  if (!readout)
  {
    state.SkipWithError("no readout");
    return;
  }
  gui->DrawAll();
  bool odd = false;
  for (auto _ : state)
  {
    readout->UpdateText((odd = !odd) ? "-23.4" : "-23.5");
    gui->Draw();
  }
}

size_t ResidentBytes()
{
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  const bool ok = std::fscanf(f, "%ld %ld", &pages, &resident) == 2;
  std::fclose(f);
  return ok ? (size_t)resident * (size_t)sysconf(_SC_PAGESIZE) : 0;
}

// The resident memory each further instance adds while 64 are open: decoded
// artwork shared among them leaves mostly the editor's drawing bitmap
// (256 KiB) and the plug-in's own.
void BM_EditorMemoryPerInstance(benchmark::State& state)
{
  PlugChannelGuard guard;
  const int kInstances = 64;
  double perInstanceKB = 0.0;
  for (auto _ : state)
  {
    std::vector<std::unique_ptr<TestPlug>> plugs;
    plugs.push_back(PlugWithArtwork());  // the first one's decoding is not counted
    const size_t before = ResidentBytes();
    for (int i = 1; i < kInstances; ++i)
    {
      plugs.push_back(std::make_unique<TestPlug>());
      plugs.back()->GetGUI()->DrawAll();  // the drawing bitmap is touched, as an open editor's is
    }
    perInstanceKB = ((double)ResidentBytes() - (double)before) / 1024.0 / (kInstances - 1);
  }
  state.counters["KiB_per_instance"] = perInstanceKB;
}

}  // namespace

BENCHMARK(BM_EditorFullRepaint);
BENCHMARK(BM_EditorReadoutRedraw);
BENCHMARK(BM_EditorMemoryPerInstance)->Iterations(1);
BENCHMARK(BM_Plugin)->Apply(RatesAndBlocks);
BENCHMARK(BM_BareMeterReadEveryBlock)->Apply(RatesAndBlocks);
BENCHMARK(BM_AudioUnitRender)->Apply(RatesAndBlocks);

int main(int argc, char** argv)
{
  EnterPrivateShm();  // while the program has one thread
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
