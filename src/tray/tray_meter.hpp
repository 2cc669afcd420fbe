#pragma once
// The tray icon's own eight-bar meter: smoothing, falling peak caps, the 64 × 64 picture.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "platform/shell.hpp"

namespace vexolin_lib {

inline constexpr int kTrayBars = 8;
inline constexpr int kFrameSide = 64;
inline constexpr int kBarMaxHeight = 52;

using TrayFrame = std::array<std::uint8_t, kFrameSide * kFrameSide * 4>;

struct TrayMeter {
  std::array<float, kTrayBars> levels{};
  std::array<float, kTrayBars> peaks{};

  // Folds n band values into the eight bars (the loudest value of each group).
  void update(std::span<const float> values);
  // When no values can be read.
  void idle();
  // The floor picture shows and, while the values stay zero, nothing else ever will: no bar
  // rises above the floor and no peak cap is drawn, and both only shrink.
  bool blank() const;
};

// Where the bars and caps stand, in rows: the picture is drawn from this alone, so two meters of
// one layout draw the same pixels.
struct TrayBarsLayout {
  std::array<int, kTrayBars> heights{};  // rows above the floor, at least one
  std::array<int, kTrayBars> caps{};     // the cap's row above the floor; 0 when none is drawn
  bool operator==(const TrayBarsLayout&) const = default;
};

TrayBarsLayout layout_of(const TrayMeter& meter);
TrayFrame draw_tray_frame(const TrayBarsLayout& layout);

// What the renderer keeps between ticks: its meter, and the layout of the picture the tray
// shows.
struct TrayRendererState {
  TrayMeter meter;
  std::optional<TrayBarsLayout> shown;  // of the last picture installed
};

// One tick: read the shared levels, update, and hand the picture to the tray as pixels, unless
// its layout is that of the picture the tray already shows: such a tick draws nothing, and the
// shell never hears of a picture that changes nothing. True when the picture is at rest: blank,
// with silent levels.
bool tray_renderer_tick(const platform::App& app, TrayRendererState& state);

// Thread body: a tick every 50 ms plus the tick's own work while the picture moves; at rest it
// sleeps until the levels change, and draws at once (never two pictures within 50 ms).
void tray_spectrum_renderer(platform::App app, std::stop_token stop = {});

}  // namespace vexolin_lib
