#pragma once
// The system services on Windows: a kernel event by name for the exit signal, the work area
// and the scale of the monitor under a point, opening a web address, and thread names.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/system.hpp"

namespace vexolin_lib::platform::windows_backend {

std::unique_ptr<System> make_windows_system();

// The scale of the monitor nearest to a physical point: its effective DPI over 96 (1.0 at 96
// DPI, 1.5 at 144). A process that is not per-monitor DPI aware is told the system's DPI.
// Nothing when the monitor cannot be asked.
std::optional<double> monitor_scale(std::int32_t x, std::int32_t y);

}  // namespace vexolin_lib::platform::windows_backend
