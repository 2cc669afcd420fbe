/*
 * Works out the popup's size and position from a monitor's work area. Work areas and anchors are
 * physical pixels; dividing them by the scale, which must be above zero, gives the logical units
 * of the limits and results. tray_edge names the edge the panel opens against, and popup_position
 * places it there.
 */
#include "popup/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vexolin_lib {
namespace {

constexpr double kWidthShare = 0.3;
constexpr double kMinWidth = 320;
constexpr double kMaxWidth = 600;
constexpr double kHeightReserve = 56;
constexpr double kHeightCapFloor = 200;
constexpr double kRowPitch = 86;
constexpr double kRowOverhead = 24;
constexpr double kResizeHeightFloor = 80;
constexpr double kSideMargin = 8;
constexpr double kEdgeGap = 3;  // from the edge the panel opens against

}  // namespace

double popup_width(const platform::PhysicalRect& work_area, double scale) {
  const double width = work_area.right - work_area.left;
  // 1920 pixels at scale 1.5 give 0.3 * 1920 / 1.5 = 384; at 2560 and scale 1 the share is 768 and
  // the maximum of 600 applies.
  return std::min(kMaxWidth, std::max(kMinWidth, kWidthShare * width / scale));
}

double popup_height_cap(const platform::PhysicalRect& work_area, double scale) {
  const double height = work_area.bottom - work_area.top;
  return std::max(height / scale - kHeightReserve, kHeightCapFloor);
}

double show_popup_height(const platform::PhysicalRect& work_area, double scale) {
  return std::min(popup_height_cap(work_area, scale), kShowHeight);
}

double resize_selector_height(const platform::PhysicalRect& work_area, double scale,
                              std::uint32_t rows) {
  // Three rows want 86 * 3 + 24 = 282, and zero rows get the floor of 80. The cap is applied last,
  // so it wins over both.
  const double wanted = std::max(kResizeHeightFloor, kRowPitch * rows + kRowOverhead);
  return std::min(popup_height_cap(work_area, scale), wanted);
}

std::int32_t to_screen_coordinate(double value) {
  // NaN would pass through clamp unchanged, and converting it to an integer is undefined.
  if (std::isnan(value)) return 0;
  constexpr double kLow = std::numeric_limits<std::int32_t>::min();
  constexpr double kHigh = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(std::trunc(value), kLow, kHigh));
}

platform::PhysicalRect monitor_work_area(platform::System& system, platform::PhysicalPoint point) {
  return system.monitor_work_area(to_screen_coordinate(point.x), to_screen_coordinate(point.y))
      .value_or(kFallbackWorkArea);
}

PanelEdge tray_edge(platform::PhysicalPoint anchor, const platform::PhysicalRect& work_area) {
  // Top and bottom are tested first, so an anchor beyond a corner counts as one of them. An anchor
  // inside the work area falls through to bottom.
  if (anchor.y < work_area.top) return PanelEdge::top;
  if (anchor.y >= work_area.bottom) return PanelEdge::bottom;
  if (anchor.x < work_area.left) return PanelEdge::left;
  if (anchor.x >= work_area.right) return PanelEdge::right;
  return PanelEdge::bottom;
}

namespace {

// Centred on `centre`, kept `kSideMargin` inside [low, high] (logical).
double centred_inside(double centre, double size, double low, double high) {
  const double least = low + kSideMargin;
  double most = high - size - kSideMargin;
  // std::clamp needs ordered limits. With low 0, high 300 and size 320, most is -28 and becomes 8,
  // so an oversized panel keeps its near margin.
  if (std::isnan(most) || most < least) most = least;
  return std::clamp(centre - size / 2, least, most);
}

}  // namespace

platform::LogicalPoint popup_position(platform::PhysicalPoint anchor, double width, double height,
                                      double scale, const platform::PhysicalRect& work_area,
                                      PanelEdge edge) {
  const double left = work_area.left / scale, right = work_area.right / scale;
  const double top = work_area.top / scale, bottom = work_area.bottom / scale;
  const double across = centred_inside(anchor.x / scale, width, left, right);
  const double down = centred_inside(anchor.y / scale, height, top, bottom);
  switch (edge) {
    case PanelEdge::top:
      return {across, top + kEdgeGap};
    case PanelEdge::left:
      return {left + kEdgeGap, down};
    case PanelEdge::right:
      return {right - width - kEdgeGap, down};
    case PanelEdge::bottom:
      break;
  }
  // With bottom at 1040 and a height of 400, the panel starts at 637.
  return {across, bottom - height - kEdgeGap};
}

}  // namespace vexolin_lib
