// One tick of the tray renderer's own work: update the eight bars, draw the 64 × 64 frame and
// compare it with the one shown.
#include <benchmark/benchmark.h>

#include <vector>

#include "tray/tray_meter.hpp"

namespace {

void BM_TrayFrame(benchmark::State& state) {
  vexolin_lib::TrayMeter meter;
  vexolin_lib::TrayFrame shown{};
  std::vector<float> levels(12);
  int tick = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = ((tick + i * 7) % 40) / 40.0f;
    ++tick;
    meter.update(levels);
    const auto frame = vexolin_lib::draw_tray_frame(meter);
    const bool changed = frame != shown;
    if (changed) shown = frame;
    benchmark::DoNotOptimize(changed);
  }
}
BENCHMARK(BM_TrayFrame);

}  // namespace
