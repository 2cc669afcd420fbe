/*
 * Turns the published band levels into the tray's picture of bars with falling peak caps. Each
 * tick copies the levels, moves the meter towards them, reduces it to whole pixel heights and
 * draws only when those heights differ from the picture last accepted. The loop ticks at a fixed
 * pause while anything moves; once the sound is silent and the picture blank, it sleeps on the
 * spectrum's change count instead.
 */
#include "tray/tray_meter.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "base/stoppable_sleep.hpp"
#include "spectrum/spectrum_state.hpp"
#include "tray/tray_icon.hpp"

namespace vexolin_lib {
namespace {

// These constants are steps per tick, not per second: changing kTickPause changes the meter's
// speed too.
constexpr float kAttack = 0.42f;
constexpr float kRelease = 0.10f;
constexpr float kPeakFall = 0.006f;
constexpr float kIdleShrink = 0.9f;
constexpr float kIdlePeakFall = 0.005f;
constexpr std::chrono::milliseconds kTickPause{50};

// floor(value × 52) clamped to [0, 52]; negative or NaN gives 0.
int scaled_height(float value) {
  const float scaled = value * static_cast<float>(kBarMaxHeight);
  // The negated test also catches NaN, for which every comparison is false; casting NaN to int
  // would be undefined.
  if (!(scaled > 0.0f)) return 0;
  return static_cast<int>(std::min(scaled, static_cast<float>(kBarMaxHeight)));
}

std::uint8_t* pixel(TrayFrame& frame, int x, int y) {
  return &frame[static_cast<std::size_t>((y * kFrameSide + x) * 4)];
}

std::uint8_t gradient_channel(float base, float span, float m) {
  return static_cast<std::uint8_t>(std::clamp(base + span * m, 0.0f, 255.0f));
}

// Returns a copy, so the lock is not held while the picture is drawn.
std::optional<std::vector<float>> read_levels(const platform::App& app) {
  auto state = app.state<SpectrumState>();
  if (!state) return std::nullopt;
  auto levels = state->levels.lock();
  if (!levels) return std::nullopt;
  return **levels;
}

}  // namespace

void TrayMeter::update(std::span<const float> values) {
  const std::size_t n = values.size();
  for (int j = 0; j < kTrayBars; ++j) {
    // One bar's end is the next one's begin, so no value is skipped or counted twice. With fewer
    // values than bars some ranges are empty, and those bars fall towards zero.
    const std::size_t begin = n * j / kTrayBars;
    const std::size_t end = std::min(n, n * (j + 1) / kTrayBars);
    float target = 0.0f;
    for (std::size_t i = begin; i < end; ++i)
      if (values[i] > target) target = values[i];
    // From 0 towards a target of 1 the first tick reaches 0.42; from 1 towards 0 it only falls to
    // 0.9.
    const float k = target > levels[j] ? kAttack : kRelease;
    levels[j] = levels[j] + (target - levels[j]) * k;
    peaks[j] = levels[j] > peaks[j] ? levels[j] : std::max(peaks[j] - kPeakFall, 0.0f);
  }
}

bool TrayMeter::blank() const {
  // A bar of no height is drawn as the floor's one row, and a cap only above that row's two
  // next ones: the floor's picture is that of a meter at zero.
  return layout_of(*this) == layout_of(TrayMeter{});
}

void TrayMeter::idle() {
  for (int j = 0; j < kTrayBars; ++j) {
    levels[j] *= kIdleShrink;
    peaks[j] = std::max(peaks[j] - kIdlePeakFall, 0.0f);
  }
}

TrayBarsLayout layout_of(const TrayMeter& meter) {
  TrayBarsLayout layout;
  for (int bar = 0; bar < kTrayBars; ++bar) {
    const int height = std::max(1, scaled_height(meter.levels[bar]));
    const int peak = scaled_height(meter.peaks[bar]);
    layout.heights[bar] = height;
    // A bar of height 10 gets no cap for a peak of 12 but does for 13, which leaves three clear
    // rows between them.
    layout.caps[bar] = peak > height + 2 ? peak : 0;
  }
  return layout;
}

TrayFrame draw_tray_frame(const TrayBarsLayout& layout) {
  TrayFrame frame;
  for (int i = 0; i < kFrameSide * kFrameSide; ++i) {
    frame[i * 4 + 0] = 11;
    frame[i * 4 + 1] = 12;
    frame[i * 4 + 2] = 14;
    // The bars below write only the colour channels and rely on this opaque alpha.
    frame[i * 4 + 3] = 255;
  }
  for (int bar = 0; bar < kTrayBars; ++bar) {
    const int height = layout.heights[bar];
    // Each bar has seven columns of its own: bar 0 takes 4 to 10, bar 1 takes 11 to 17. The outer
    // two are a dim edge, the five between them the gradient.
    const int left = 4 + 7 * bar;
    const int right = 10 + 7 * bar;
    for (int y = 59 - height; y <= 58; ++y) {
      for (int x : {left, right}) {
        std::uint8_t* p = pixel(frame, x, y);
        p[0] = static_cast<std::uint8_t>(std::min(255, p[0] + 8));
        p[1] = static_cast<std::uint8_t>(std::min(255, p[1] + 28));
        p[2] = static_cast<std::uint8_t>(std::min(255, p[2] + 10));
      }
      // The shade depends on the row, not on the bar's height: m runs from 1/52 at row 58 to 1 at
      // row 7, so a low bar shows only the darker end.
      const float m = static_cast<float>(59 - y) / 52.0f;
      for (int x = left + 1; x < right; ++x) {
        std::uint8_t* p = pixel(frame, x, y);
        p[0] = gradient_channel(40.0f, 54.0f, m);
        p[1] = gradient_channel(200.0f, 55.0f, m);
        p[2] = gradient_channel(70.0f, 68.0f, m);
      }
    }
    if (const int peak = layout.caps[bar]; peak > 0) {
      for (int x = left + 1; x < right; ++x) {
        std::uint8_t* p = pixel(frame, x, 58 - peak);
        p[0] = 190;
        p[1] = 255;
        p[2] = 210;
        p[3] = 255;
      }
    }
  }
  return frame;
}

bool tray_renderer_tick(const platform::App& app, TrayRendererState& state) {
  const auto values = read_levels(app);
  if (values && !values->empty())
    state.meter.update(*values);
  else
    state.meter.idle();
  const TrayBarsLayout layout = layout_of(state.meter);
  // Unreadable levels count as silence, so the meter can come to rest without them as well.
  const bool silent =
      !values || std::all_of(values->begin(), values->end(), [](float v) { return !(v > 0.0f); });
  // A picture the tray did not take is not at rest: the next tick offers it again.
  const bool at_rest = silent && state.meter.blank();
  // The comparison is of whole pixels, so level changes too small to move a row cost no drawing.
  if (state.shown && *state.shown == layout) return at_rest;
  auto icon = app->tray_icon(kTrayIconId);
  if (!icon) return false;
  const TrayFrame frame = draw_tray_frame(layout);
  const platform::Image image{kFrameSide, kFrameSide, {frame.begin(), frame.end()}};
  if (!icon->set_image(image)) return false;
  state.shown = layout;
  return at_rest;
}

void tray_spectrum_renderer(platform::App app, std::stop_token stop) {
  TrayRendererState state;
  const auto spectrum = app.state<SpectrumState>();
  auto last_tick = std::chrono::steady_clock::now();
  if (!sleep_unless_stopped(stop, kTickPause)) return;
  for (;;) {
    // Counted before the tick reads the levels: a change after the read ends the rest at once.
    const std::uint64_t seen = spectrum ? spectrum->changes.count() : 0;
    last_tick = std::chrono::steady_clock::now();
    const bool at_rest = tray_renderer_tick(app, state);
    if (at_rest && spectrum) {
      // What is left of the meter is invisible: a fresh one draws the same and takes the next
      // sound the same.
      state.meter = TrayMeter{};
      // A wait that times out starts again with the same count; only a change or a stop ends the
      // rest.
      while (!spectrum->changes.wait(seen, std::chrono::hours(1), stop))
        if (stop.stop_requested()) return;
      // Keeps ticks at least kTickPause apart after a rest: a change 20 ms after the last tick
      // began waits another 30 ms, and one that comes later is drawn at once.
      const auto since = std::chrono::steady_clock::now() - last_tick;
      if (since < kTickPause && !sleep_unless_stopped(stop, kTickPause - since)) return;
      continue;
    }
    if (!sleep_unless_stopped(stop, kTickPause)) return;
  }
}

}  // namespace vexolin_lib
