#pragma once
// What StatusNotifierItem hosts differ in, read from the desktop.

#include <glib.h>

#include <utility>

namespace vexolin_lib::platform::linux_backend {

// The point of an Activate in the screen's physical pixels, whichever unit the host sent.
std::pair<int, int> physical_activation_point(int x, int y);

// Whether the host's process opens an item's menu on a left click (GNOME Shell's AppIndicator
// extension).
bool host_opens_menu_on_left_click(guint32 pid);

}  // namespace vexolin_lib::platform::linux_backend
