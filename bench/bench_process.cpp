// Cost of one block of the plug-in's processing at 48 kHz beside the bare
// meter calls on the same frames. The plug-in's own work (interleave,
// publish, readout, copies, lock) should stay within 5 % of the meter's.
#include "TestPlug.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

struct Signal
{
  std::vector<double> l, r, interleaved, outL, outR;
  explicit Signal(int n) : l((size_t)n), r((size_t)n), interleaved(2 * (size_t)n), outL((size_t)n), outR((size_t)n)
  {
    for (int i = 0; i < n; ++i)
    {
      l[(size_t)i] = 0.1 * std::sin(i * 0.13);
      r[(size_t)i] = 0.1 * std::cos(i * 0.07);
      interleaved[2 * (size_t)i] = l[(size_t)i];
      interleaved[2 * (size_t)i + 1] = r[(size_t)i];
    }
  }
};

void BM_Plugin(benchmark::State& state)
{
  const int n = (int)state.range(0);
  PlugChannelGuard guard;
  auto plug = std::make_unique<TestPlug>();
  plug->SetSampleRate(48000.0);
  plug->ResetProcessing();
  Signal s(n);
  double* in[2] = {s.l.data(), s.r.data()};
  double* out[2] = {s.outL.data(), s.outR.data()};
  for (auto _ : state) plug->ProcessDoubleBlock(in, out, n);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_MeterOnly(benchmark::State& state)
{
  const int n = (int)state.range(0);
  ebur128_state* meter = ebur128_init(2, 48000, EBUR128_MODE_M);
  ebur128_set_channel(meter, 0, EBUR128_LEFT);
  ebur128_set_channel(meter, 1, EBUR128_RIGHT);
  Signal s(n);
  for (auto _ : state)
  {
    ebur128_add_frames_double(meter, s.interleaved.data(), (size_t)n);
    double l = 0.0;
    ebur128_loudness_momentary(meter, &l);
    benchmark::DoNotOptimize(l);
  }
  state.SetItemsProcessed(state.iterations() * n);
  ebur128_destroy(&meter);
}

// Both on the same frames, interleaved in time so that both see the same
// machine; reports the plug-in's time over the meter's.
void BM_Ratio(benchmark::State& state)
{
  using Clock = std::chrono::steady_clock;
  const int n = (int)state.range(0);
  PlugChannelGuard guard;
  auto plug = std::make_unique<TestPlug>();
  plug->SetSampleRate(48000.0);
  plug->ResetProcessing();
  ebur128_state* meter = ebur128_init(2, 48000, EBUR128_MODE_M);
  ebur128_set_channel(meter, 0, EBUR128_LEFT);
  ebur128_set_channel(meter, 1, EBUR128_RIGHT);
  Signal s(n);
  double* in[2] = {s.l.data(), s.r.data()};
  double* out[2] = {s.outL.data(), s.outR.data()};
  Clock::duration tPlug{}, tMeter{};
  for (auto _ : state)
  {
    auto t0 = Clock::now();
    plug->ProcessDoubleBlock(in, out, n);
    auto t1 = Clock::now();
    ebur128_add_frames_double(meter, s.interleaved.data(), (size_t)n);
    double l = 0.0;
    ebur128_loudness_momentary(meter, &l);
    benchmark::DoNotOptimize(l);
    auto t2 = Clock::now();
    tPlug += t1 - t0;
    tMeter += t2 - t1;
  }
  state.counters["plugin_over_meter"] = (double)tPlug.count() / (double)tMeter.count();
  ebur128_destroy(&meter);
}

}  // namespace

BENCHMARK(BM_Ratio)->Arg(32)->Arg(64)->Arg(128)->Arg(512)->Arg(2048)->Arg(8192);
BENCHMARK(BM_Plugin)->Arg(32)->Arg(64)->Arg(128)->Arg(512)->Arg(2048)->Arg(8192);
BENCHMARK(BM_MeterOnly)->Arg(32)->Arg(64)->Arg(128)->Arg(512)->Arg(2048)->Arg(8192);

BENCHMARK_MAIN();
