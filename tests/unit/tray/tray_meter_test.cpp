/*
 * Checks the tray meter in three layers: how band levels move the bars and their peaks, how a
 * meter becomes a 64 by 64 picture, and when the renderer hands a picture to the icon. Levels
 * enter through an update or the shared spectrum state, change the meter, pass through the layout
 * and come out as RGBA bytes. The renderer keeps its meter between ticks, so each expected value
 * depends on the ticks before it. The last test runs the renderer on its own thread and
 * synchronises by polling, not by fixed sleeps.
 */
#include <array>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "spectrum/spectrum_analyzer.hpp"
#include "spectrum/spectrum_state.hpp"
#include "test_helpers.hpp"
#include "tray/tray_meter.hpp"

namespace vexolin_test {
namespace {

using vexolin_lib::TrayFrame;
using vexolin_lib::TrayMeter;
using Rgba = std::array<int, 4>;

// Pixels lie row by row, four bytes each: x = 5, y = 7 starts at (7 * 64 + 5) * 4 = 1812. The
// channels widen to int, so a failed comparison prints numbers, not characters.
Rgba at(const TrayFrame& frame, int x, int y) {
  const std::size_t i = static_cast<std::size_t>((y * 64 + x) * 4);
  return {frame[i], frame[i + 1], frame[i + 2], frame[i + 3]};
}

// Rows of the bar's inner column 5 + 7·bar that are not background.
int bar_height(const TrayFrame& frame, int bar) {
  // The green limit drops background and edge pixels, and the red limit drops caps, whose red is
  // exactly 190. Row 58 is the bottom row of a bar, so it is included.
  int rows = 0;
  for (int y = 0; y <= 58; ++y)
    if (at(frame, 5 + 7 * bar, y)[1] >= 200 && at(frame, 5 + 7 * bar, y)[0] < 190) ++rows;
  return rows;
}

constexpr Rgba kBackground{11, 12, 14, 255};
constexpr Rgba kEdge{19, 40, 24, 255};
constexpr Rgba kFloor{41, 201, 71, 255};
constexpr Rgba kCap{190, 255, 210, 255};

TEST(TrayFrame, FloorPictureToThePixel) {
  const TrayFrame frame = vexolin_lib::draw_tray_frame(vexolin_lib::layout_of(TrayMeter{}));
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Eight bars of seven columns fill x = 4 to 59. The first and last column of each bar are
      // edges, so bar 0 has edges at 4 and 10 and inner columns 5 to 9. Even a meter at zero draws
      // this one row.
      Rgba expected = kBackground;
      if (y == 58 && x >= 4 && x <= 59)
        expected = ((x - 4) % 7 == 0 || (x - 4) % 7 == 6) ? kEdge : kFloor;
      ASSERT_EQ(at(frame, x, y), expected) << x << "," << y;
    }
  }
}

TEST(TrayFrame, HeightsGradientAndCaps) {
  // A level of 1 is 52 pixels, rows 7 to 58, and fractions are cut off, with one pixel as the
  // minimum. The peaks of bars 4 and 5 carry an extra half pixel, so float error cannot push them
  // over to another whole number.
  TrayMeter meter;
  meter.levels = {1.0f, 1.0f / 52 - 1e-4f, -0.5f, 0.5f, 0, 0, 0, 0};
  meter.peaks = {1.0f, 0, 0, 1.0f, 4.5f / 52, 3.5f / 52, 0, 0};
  const TrayFrame frame = vexolin_lib::draw_tray_frame(vexolin_lib::layout_of(meter));
  EXPECT_EQ(bar_height(frame, 0), 52);
  EXPECT_EQ(at(frame, 5, 7), (Rgba{94, 255, 138, 255})) << "top row of a full bar";
  EXPECT_EQ(at(frame, 5, 6), kBackground) << "full bar: no room for a cap";
  // The colour climbs about one step per row: row 33 is 25 rows above the bottom, and its red is
  // 67 against 41 there.
  EXPECT_EQ(at(frame, 6, 33), (Rgba{67, 227, 104, 255}));
  EXPECT_EQ(at(frame, 6, 45), (Rgba{54, 214, 88, 255}));
  EXPECT_EQ(at(frame, 6, 20), (Rgba{80, 241, 121, 255}));
  EXPECT_EQ(at(frame, 6, 57), (Rgba{42, 202, 72, 255}));
  EXPECT_EQ(bar_height(frame, 1), 1) << "just below 1/52 still shows one pixel";
  EXPECT_EQ(bar_height(frame, 2), 1) << "negative levels too";
  EXPECT_EQ(bar_height(frame, 3), 26);
  // Bar 3: cap at P = 52 on row 6 over a 26-pixel bar.
  for (int x = 26; x <= 30; ++x) EXPECT_EQ(at(frame, x, 6), kCap) << x;
  EXPECT_EQ(at(frame, 25, 6), kBackground) << "caps cover the inner columns only";
  // Bar 4: P = 4 over a 1-pixel bar, so the cap sits on row 54; bar 5: P = 3, no cap.
  EXPECT_EQ(at(frame, 33, 54), kCap);
  for (int y = 0; y < 58; ++y) EXPECT_EQ(at(frame, 40, y), kBackground) << y;
}

TEST(TrayMeter, GroupsBandsIntoEightBars) {
  struct Case {
    std::vector<float> values;
    std::array<float, 8> targets;  // what each bar moves toward
  };
  // Bar j takes the largest value from index j * n / 8 up to, not including, (j + 1) * n / 8, both
  // rounded down. With n = 12, bar 1 covers indexes 1 and 2 and gets 0.9. With n = 2 most ranges
  // are empty and give 0; only bars 3 and 7 receive a value. Negative values count as 0.
  const Case cases[] = {
      {{0.1f, 0.2f, 0.9f, 0.3f, 0.4f, 0.1f, 0.5f, 0.6f, 0.2f, 0.7f, 0.8f, 0.05f},
       {0.1f, 0.9f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f}},
      {{1.0f, 0.5f}, {0, 0, 0, 1.0f, 0, 0, 0, 0.5f}},
      {{-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f}, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    TrayMeter meter;
    meter.update(c.values);
    // A new meter starts at 0 and one update covers 42 % of the way up, so the level is the target
    // times 0.42.
    for (int j = 0; j < 8; ++j)
      EXPECT_FLOAT_EQ(meter.levels[j], c.targets[j] * 0.42f)
          << "n=" << c.values.size() << " bar " << j;
  }
}

TEST(TrayMeter, RiseFallAndPeakCaps) {
  TrayMeter meter;
  std::vector<float> loud(12, 1.0f), silent(12, 0.0f);
  meter.update(loud);
  EXPECT_FLOAT_EQ(meter.levels[0], 0.42f);
  meter.update(loud);
  // The second step covers 42 % of what is left: 0.42 + 0.58 * 0.42 = 0.6636.
  EXPECT_NEAR(meter.levels[0], 0.6636f, 1e-6f);
  EXPECT_EQ(meter.peaks[0], meter.levels[0]) << "the peak follows a rising bar";
  // 0.6636 * 52 is cut to 34 pixels, so row 24 lies just above the bar, where a cap would be if
  // the peak did not equal the level.
  EXPECT_EQ(at(vexolin_lib::draw_tray_frame(vexolin_lib::layout_of(meter)), 5, 58 - 34),
            kBackground);

  const float peak = meter.peaks[0];
  meter.update(silent);
  // Falling is proportional for the bar, a tenth per update, but a fixed 0.006 for the peak, so a
  // gap opens between them and later closes.
  EXPECT_NEAR(meter.levels[0], 0.6636f * 0.9f, 1e-6f);
  EXPECT_NEAR(meter.peaks[0], peak - 0.006f, 1e-6f);

  // The cap shows once it is more than two pixels above the bar and goes once it is not.
  bool seen = false, gone_again = false;
  // The peak needs about 110 updates to fall from 0.66, so 400 leave it time to reach exactly 0.
  // At tick 0 the bar is 27 pixels and the peak 33, which is enough for a cap.
  for (int tick = 0; tick < 400; ++tick) {
    meter.update(silent);
    const int h = std::max(1, static_cast<int>(meter.levels[0] * 52));
    const int p = static_cast<int>(meter.peaks[0] * 52);
    const bool cap =
        at(vexolin_lib::draw_tray_frame(vexolin_lib::layout_of(meter)), 6, 58 - p) == kCap;
    EXPECT_EQ(cap, p > h + 2) << tick;
    seen = seen || cap;
    gone_again = gone_again || (seen && !cap);
  }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(gone_again);
  EXPECT_EQ(meter.peaks[0], 0.0f);
}

TEST(TrayMeter, IdleUpdateWhenLevelsCannotBeRead) {
  Harness h;
  auto state = h.app.state<vexolin_lib::SpectrumState>();
  vexolin_lib::TrayRendererState renderer;
  renderer.meter.levels.fill(0.5f);
  renderer.meter.peaks.fill(0.5f);
  **state->levels.lock() = {};
  vexolin_lib::tray_renderer_tick(h.app, renderer);  // empty copy: idle update
  EXPECT_FLOAT_EQ(renderer.meter.levels[3], 0.45f);
  // The idle fall differs from a silent update: the peak loses 0.005 here, while silence would
  // take 0.006 and leave 0.494.
  EXPECT_FLOAT_EQ(renderer.meter.peaks[3], 0.495f);
}

TEST(TrayRenderer, TicksHandOverTheDrawnFrameOnlyWhenItChanges) {
  Harness h;
  vexolin_lib::TrayRendererState renderer;
  vexolin_lib::tray_renderer_tick(h.app, renderer);
  EXPECT_FALSE(renderer.shown) << "no icon yet: nothing shown, the next tick tries again";

  ASSERT_TRUE(h.shell->build_tray_icon({"vexolin", {}, "Vexolin", {}, false, {}, nullptr}));
  vexolin_lib::tray_renderer_tick(h.app, renderer);
  vexolin_lib::tray_renderer_tick(h.app, renderer);  // silence: the same picture
  auto images = h.shell->tray->images();
  ASSERT_EQ(images.size(), 1u) << "an unchanged picture is not handed over again";
  EXPECT_EQ(images[0].width, 64u);
  EXPECT_EQ(images[0].height, 64u);
  const TrayFrame floor = vexolin_lib::draw_tray_frame(vexolin_lib::layout_of(TrayMeter{}));
  EXPECT_TRUE(std::equal(floor.begin(), floor.end(), images[0].rgba.begin(), images[0].rgba.end()))
      << "the drawn frame, pixel for pixel";

  **h.app.state<vexolin_lib::SpectrumState>()->levels.lock() = std::vector<float>(12, 1.0f);
  vexolin_lib::tray_renderer_tick(h.app, renderer);
  images = h.shell->tray->images();
  ASSERT_EQ(images.size(), 2u);
  const TrayFrame risen = vexolin_lib::draw_tray_frame(vexolin_lib::layout_of(renderer.meter));
  EXPECT_TRUE(std::equal(risen.begin(), risen.end(), images[1].rgba.begin(), images[1].rgba.end()));
}

// At rest the renderer sleeps until the levels are said to have changed: levels changed behind
// its back stay undrawn, and the word of a change has them drawn at once.
TEST(TrayRenderer, AtRestItWaitsForNewLevelsInsteadOfTicking) {
  Harness h;
  ASSERT_TRUE(h.shell->build_tray_icon({"vexolin", {}, "Vexolin", {}, false, {}, nullptr}));
  auto spectrum = h.app.state<vexolin_lib::SpectrumState>();
  // Declared after the harness, so it is destroyed first: its destructor requests the stop and
  // joins while the app the thread uses still exists.
  std::jthread renderer(
      [&](std::stop_token stop) { vexolin_lib::tray_spectrum_renderer(h.app, stop); });
  ASSERT_TRUE(eventually([&] { return h.shell->tray->images().size() == 1; })) << "the floor";
  // At rest it waits for word of a change, as a ticking renderer never does.
  ASSERT_TRUE(eventually([&] { return spectrum->changes.waiting() == 1; })) << "it ticks";

  // Unannounced: drawn only once a change is told.
  **spectrum->levels.lock() = std::vector<float>(12, 1.0f);
  EXPECT_EQ(h.shell->tray->images().size(), 1u) << "drawn without word of a change";

  **spectrum->levels.lock() = std::vector<float>(12, 0.3f);  // caps that fall in about 2 s
  // The levels are replaced before the word goes out, so the woken renderer finds the new ones.
  spectrum->changes.notify();
  ASSERT_TRUE(eventually([&] { return h.shell->tray->images().size() >= 2; }));
  // Back to silence: the bars and caps fall, tick by tick, to the floor, and it rests again.
  vexolin_lib::publish_spectrum(h.app, vexolin_lib::BandLevels{});
  const TrayFrame floor = vexolin_lib::draw_tray_frame(vexolin_lib::layout_of(TrayMeter{}));
  ASSERT_TRUE(eventually(
      [&] {
        // One snapshot serves the whole comparison, since the renderer may add pictures meanwhile.
        const auto images = h.shell->tray->images();
        return std::equal(floor.begin(), floor.end(), images.back().rgba.begin(),
                          images.back().rgba.end());
      },
      std::chrono::seconds(60)));
  // Counted once the floor is drawn but before the renderer is known to rest, so a further picture
  // on the way to rest would show as a difference below.
  const std::size_t drawn = h.shell->tray->images().size();
  EXPECT_GT(drawn, 5u) << "the fall took several pictures";
  ASSERT_TRUE(eventually([&] { return spectrum->changes.waiting() == 1; }))
      << "at rest again after the fall";
  EXPECT_EQ(h.shell->tray->images().size(), drawn) << "drawn while at rest";
}

}  // namespace
}  // namespace vexolin_test
