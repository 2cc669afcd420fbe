/*
 * Checks the popup's geometry as plain arithmetic, with no window or shell involved. Work areas
 * and anchors go in as physical pixels, and sizes and positions come out divided by the monitor's
 * scale. The position tests feed the result of popup_width into popup_position, so a change to the
 * width rule moves their expected x values too.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "popup/placement.hpp"

namespace {

using namespace vexolin_lib;
using platform::PhysicalRect;

// Edges in the order left, top, right, bottom, not a width and height; the two readings agree only
// because this area starts at 0, 0.
const PhysicalRect kHd{0, 0, 1920, 1040};

TEST(PopupSize, WidthFollowsTheWorkAreaWithinBounds) {
  // The width is 30% of the scaled work width, held between 320 and 600: 2560 gives 768, cut to
  // 600, and 1000 gives 300, raised to 320.
  const std::pair<double, double> cases[] = {{1920, 576}, {2560, 600}, {1280, 384}, {1000, 320}};
  for (auto [work_width, width] : cases)
    EXPECT_DOUBLE_EQ(popup_width({0, 0, work_width, 1040}, 1.0), width) << work_width;
  EXPECT_DOUBLE_EQ(popup_width({0, 0, 2560, 1400}, 1.5), 512);
  // The cap is the scaled work height less 56: 1400 / 1.5 - 56 = 877.33.
  EXPECT_NEAR(popup_height_cap({0, 0, 2560, 1400}, 1.5), 877.3333333, 1e-6);
}

TEST(PopupSize, HeightsForRowCounts) {
  // From one row on the height is 24 + 86 per row, so 3 rows give 282; no rows get the minimum of
  // 80, and 12 rows (1056) hit the cap of 1040 - 56 = 984. The largest 32-bit count must reach the
  // cap too, so the product must not wrap.
  const std::pair<std::uint32_t, double> cases[] = {
      {0, 80}, {1, 110}, {2, 196}, {3, 282}, {10, 884}, {12, 984}, {4294967295u, 984}};
  for (auto [rows, height] : cases)
    EXPECT_DOUBLE_EQ(resize_selector_height(kHd, 1.0, rows), height) << rows;
  EXPECT_DOUBLE_EQ(show_popup_height(kHd, 1.0), 282);
}

TEST(PopupSize, LowWorkAreaKeepsTheCapFloor) {
  const PhysicalRect low{0, 0, 1920, 200};
  // 200 - 56 would leave 144; the floor of 200 wins.
  EXPECT_DOUBLE_EQ(popup_height_cap(low, 1.0), 200);
  EXPECT_DOUBLE_EQ(show_popup_height(low, 1.0), 200);
  EXPECT_DOUBLE_EQ(resize_selector_height(low, 1.0, 5), 200);
}

TEST(PopupPosition, CentredAboveTheBottomAndKeptInside) {
  struct Case {
    const char* what;
    platform::PhysicalPoint anchor;
    PhysicalRect work;
    double scale;
    double x, y;
  };
  // In the too narrow case the popup is 320 wide in an area of 300, so both margins cannot hold
  // and the left one wins.
  const Case cases[] = {
      {"centred", {960, 1070}, kHd, 1.0, 960 - 288, 1040 - 282 - 3},
      {"near right edge", {1915, 1070}, kHd, 1.0, 1920 - 576 - 8, 755},
      {"near left edge", {3, 1070}, kHd, 1.0, 8, 755},
      {"top taskbar", {960, 10}, {0, 40, 1920, 1080}, 1.0, 672, 1080 - 282 - 3},
      {"second monitor", {2500, 1400}, {1920, 0, 3840, 1400}, 1.0, 2500 - 288, 1115},
      {"scale 2", {1000, 2100}, {0, 0, 3840, 2080}, 2.0, 500 - 288, 1040 - 282 - 3},
      {"too narrow", {50, 700}, {0, 0, 300, 700}, 1.0, 8, 700 - 282 - 3},
  };
  for (const auto& c : cases) {
    const double width = popup_width(c.work, c.scale);
    const auto p = popup_position(c.anchor, width, 282, c.scale, c.work);
    EXPECT_DOUBLE_EQ(p.x, c.x) << c.what;
    EXPECT_DOUBLE_EQ(p.y, c.y) << c.what;
  }
}

// Where the tray's panel is, the click says: it lies beyond the edge of the work area that the
// panel leaves; the popup opens against that edge, centred on the click along it and kept 8 px
// inside the work area.
TEST(PopupPosition, AgainstTheEdgeThatHoldsTheTraysPanel) {
  struct Case {
    const char* what;
    platform::PhysicalPoint anchor;
    PhysicalRect work;
    double scale;
    PanelEdge edge;
    double x, y;
  };
  const double h = 282;
  const Case cases[] = {
      {"bottom panel", {960, 1070}, kHd, 1.0, PanelEdge::bottom, 672, 1040 - h - 3},
      {"top bar, icon at the right",
       {1766, 16},
       {0, 32, 1920, 1080},
       1.0,
       PanelEdge::top,
       1920 - 576 - 8,
       32 + 3},
      {"top bar at scale 2",
       {1000, 20},
       {0, 64, 3840, 2160},
       2.0,
       PanelEdge::top,
       500 - 288,
       32 + 3},
      {"left panel", {20, 500}, {48, 0, 1920, 1080}, 1.0, PanelEdge::left, 48 + 3, 500 - h / 2},
      {"left panel, icon low",
       {20, 1070},
       {48, 0, 1920, 1080},
       1.0,
       PanelEdge::left,
       51,
       1080 - h - 8},
      {"right panel, icon high",
       {1900, 5},
       {0, 0, 1872, 1080},
       1.0,
       PanelEdge::right,
       1872 - 0.3 * 1872 - 3,
       8},
      {"no panel: inside the work area",
       {500, 500},
       kHd,
       1.0,
       PanelEdge::bottom,
       212,
       1040 - h - 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tray_edge(c.anchor, c.work), c.edge) << c.what;
    const double width = popup_width(c.work, c.scale);
    // The edge picks the axis: left and right fix x at 3 px from that edge and centre y on the
    // click, so a click at y 1070 wants 929 and is held at 1080 - 282 - 8 = 790.
    const auto p = popup_position(c.anchor, width, h, c.scale, c.work, c.edge);
    EXPECT_DOUBLE_EQ(p.x, c.x) << c.what;
    EXPECT_DOUBLE_EQ(p.y, c.y) << c.what;
  }
}

// Converting a NaN or out-of-range double to int is undefined in C++, so these cases must be
// settled before the cast.
TEST(ScreenCoordinate, TruncatesSaturatesAndMapsNanToZero) {
  EXPECT_EQ(to_screen_coordinate(12.9), 12);
  EXPECT_EQ(to_screen_coordinate(-12.9), -12);
  EXPECT_EQ(to_screen_coordinate(1e12), 2147483647);
  EXPECT_EQ(to_screen_coordinate(-1e12), -2147483647 - 1);
  EXPECT_EQ(to_screen_coordinate(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(to_screen_coordinate(std::numeric_limits<double>::infinity()), 2147483647);
}

}  // namespace
