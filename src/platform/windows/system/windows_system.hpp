#pragma once
// The system services on Windows: a kernel event by name for the exit signal, the work area
// and the scale of the monitor under a point, opening a web address, thread names, and the
// system's known folders.

#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/system.hpp"

namespace vexolin_lib::platform::windows_backend {

std::unique_ptr<System> make_windows_system();

// A known folder of the user's or the machine's (FOLDERID_LocalAppData, …); nothing when the
// system cannot tell it.
std::optional<std::wstring> known_folder(REFKNOWNFOLDERID id);

}  // namespace vexolin_lib::platform::windows_backend
