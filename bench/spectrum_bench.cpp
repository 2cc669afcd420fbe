// One 512-sample hop of the analyzer (mix-down, ring buffer and the transform with its band
// sums) next to bare executions of a 2048-point FFT: the complex one the analyzer once ran, and
// the real-input one it runs now.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <vector>

#include "spectrum/spectrum_analyzer.hpp"

namespace {

std::vector<float> stereo_tone(std::size_t frames) {
  std::vector<float> samples;
  for (std::size_t i = 0; i < frames; ++i) {
    const float s = std::sin(2.0f * 3.14159265f * 1000.0f * static_cast<float>(i) / 48000.0f);
    samples.push_back(s);
    samples.push_back(0.5f * s);
  }
  return samples;
}

void BM_AnalyzerHop(benchmark::State& state) {
  vexolin_lib::SpectrumAnalyzer analyzer(48000);
  const auto samples = stereo_tone(512);
  for (auto _ : state) {
    analyzer.feed(samples, 512, 2);
    benchmark::DoNotOptimize(analyzer.levels());
  }
}
BENCHMARK(BM_AnalyzerHop);

void BM_BareFft2048(benchmark::State& state) {
  fftwf_complex* buffer = fftwf_alloc_complex(2048);
  fftwf_plan plan = fftwf_plan_dft_1d(2048, buffer, buffer, FFTW_FORWARD, FFTW_ESTIMATE);
  for (int i = 0; i < 2048; ++i) buffer[i][0] = buffer[i][1] = 0.0f;
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(buffer);
}
BENCHMARK(BM_BareFft2048);

void BM_BareRealFft2048(benchmark::State& state) {
  float* input = fftwf_alloc_real(2048);
  fftwf_complex* output = fftwf_alloc_complex(1025);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(2048, input, output, FFTW_ESTIMATE);
  for (int i = 0; i < 2048; ++i) input[i] = 0.0f;
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(output);
  fftwf_free(input);
}
BENCHMARK(BM_BareRealFft2048);

}  // namespace
