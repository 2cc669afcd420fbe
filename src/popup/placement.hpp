#pragma once
// Size and place of the popup: centred on the tray click, just above the bottom of the work
// area of the monitor under it, or, where the system says so, against the edge of the work
// area that holds the tray's panel. Inputs are physical pixels, outputs logical pixels.

#include <cstdint>

#include "base/geometry.hpp"
#include "platform/system.hpp"

namespace vexolin_lib {

inline constexpr platform::PhysicalPoint kDefaultAnchor{960, 1040};
inline constexpr platform::PhysicalRect kFallbackWorkArea{0, 0, 1920, 1040};
inline constexpr double kFallbackScale = 1.0;
inline constexpr double kShowHeight = 282;

double popup_width(const platform::PhysicalRect& work_area, double scale);
double popup_height_cap(const platform::PhysicalRect& work_area, double scale);
double show_popup_height(const platform::PhysicalRect& work_area, double scale);
double resize_selector_height(const platform::PhysicalRect& work_area, double scale,
                              std::uint32_t rows);

// Truncates toward zero and saturates to the 32-bit range; NaN gives 0.
std::int32_t to_screen_coordinate(double value);

// The work area of the monitor nearest the point, or the fallback work area.
platform::PhysicalRect monitor_work_area(platform::System& system, platform::PhysicalPoint point);

// The edge of the work area that the tray's panel holds: the one the click lies beyond (a panel
// is outside the work area it leaves); the bottom for a click inside it.
enum class PanelEdge { bottom, top, left, right };
PanelEdge tray_edge(platform::PhysicalPoint anchor, const platform::PhysicalRect& work_area);

// Top-left corner, 3 px from the edge and 8 px inside the work area along it, centred on the
// anchor: above the bottom (the default), below the top, or beside the left or right edge.
platform::LogicalPoint popup_position(platform::PhysicalPoint anchor, double width, double height,
                                      double scale, const platform::PhysicalRect& work_area,
                                      PanelEdge edge = PanelEdge::bottom);

}  // namespace vexolin_lib
