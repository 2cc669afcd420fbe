#pragma once
// The tray icon: a StatusNotifierItem on the session bus with its menu as com.canonical.dbusmenu,
// and an XEmbed icon (GtkStatusIcon) while no StatusNotifierWatcher is there.

#include <memory>

#include "platform/shell.hpp"

namespace vexolin_lib::platform::linux_backend {

// `on_menu` receives the ids of plain items; the quit item calls `on_quit`.
Result<std::shared_ptr<TrayIcon>> make_tray_icon(TrayIconSpec spec,
                                                 std::function<void(std::string_view)> on_menu,
                                                 std::function<void()> on_quit);

}  // namespace vexolin_lib::platform::linux_backend
