#pragma once
// The native shell on a Linux desktop: GtkApplication (whose application id gives the
// single-instance facility and hands a second start's command line to the first), the popup
// window with its web view, and the tray icon.

#include <memory>
#include <string>
#include <vector>

#include "platform/native_shell.hpp"

namespace vexolin_lib::platform::linux_backend {

std::unique_ptr<NativeShell> make_gtk_shell(std::vector<std::string> command_line);

}  // namespace vexolin_lib::platform::linux_backend
