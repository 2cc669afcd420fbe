#pragma once
// The application shell on a Linux desktop: GtkApplication (whose application id gives the
// single-instance facility and hands a second start's command line to the first), the popup
// window with its web view, the tray icon, and the two work pools.

#include <memory>

#include "platform/shell.hpp"

namespace vexolin_lib::platform::linux_backend {

std::unique_ptr<ShellBuilder> make_gtk_shell_builder(std::vector<std::string> command_line);

}  // namespace vexolin_lib::platform::linux_backend
