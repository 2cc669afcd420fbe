/*
 * Plain value types for positions and extents in two coordinate spaces. Being distinct types,
 * physical and logical values cannot be passed for one another, and equality compares the doubles
 * exactly.
 */
#pragma once

namespace vexolin_lib::platform {

struct PhysicalPoint {
  double x = 0;
  double y = 0;
  bool operator==(const PhysicalPoint&) const = default;
};

struct PhysicalRect {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  bool operator==(const PhysicalRect&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct LogicalPoint {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPoint&) const = default;
};

}  // namespace vexolin_lib::platform
