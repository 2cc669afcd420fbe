#pragma once
// The tray icon: a StatusNotifierItem on the session bus with its menus (`sni_menus.*`),
// and an XEmbed icon (GtkStatusIcon) while no StatusNotifierWatcher is there.

#include <memory>

#include "platform/native_shell.hpp"

namespace vexolin_lib::platform::linux_backend {

// Creates the icon on the UI thread.
Result<std::shared_ptr<NativeTray>> make_tray_icon(const TrayIconSpec& spec, TrayEvents events);

}  // namespace vexolin_lib::platform::linux_backend
