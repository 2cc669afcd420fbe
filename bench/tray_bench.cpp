// One tick of the tray renderer's own work while every picture differs: update the eight bars,
// compare their layout with the one shown and draw the 64 × 64 frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "tray/tray_meter.hpp"

namespace {

void BM_TrayFrame(benchmark::State& state) {
  vexolin_lib::TrayMeter meter;
  vexolin_lib::TrayBarsLayout shown;
  std::vector<float> levels(12);
  int tick = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = ((tick + i * 7) % 40) / 40.0f;
    ++tick;
    meter.update(levels);
    const auto layout = vexolin_lib::layout_of(meter);
    if (layout != shown) {
      shown = layout;
      benchmark::DoNotOptimize(vexolin_lib::draw_tray_frame(layout));
    }
  }
}
BENCHMARK(BM_TrayFrame);

}  // namespace
