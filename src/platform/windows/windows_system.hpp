#pragma once
// The system services on Windows: a kernel event by name for the exit signal, the work area
// and the scale of the monitor under a point, opening a web address, and thread names.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/system.hpp"

namespace vexolin_lib::platform::windows_backend {

std::unique_ptr<System> make_windows_system();

}  // namespace vexolin_lib::platform::windows_backend
