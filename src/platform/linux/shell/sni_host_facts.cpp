#include "platform/linux/shell/sni_host_facts.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

namespace vexolin_lib::platform::linux_backend {

// The point of an Activate in the screen's physical pixels. Hosts differ in its unit: most
// send physical pixels, XFCE's notification area at a scale above 1 sends logical ones. The
// click was where the pointer is, so the reading of the point that lies nearer the pointer is
// the host's; a point far from both (a click made with the keyboard) is taken as physical.
std::pair<int, int> physical_activation_point(int x, int y) {
  GdkWindow* root = gdk_get_default_root_window();
  const int scale = std::max(1, gdk_window_get_scale_factor(root));
  GdkSeat* seat = scale > 1 ? gdk_display_get_default_seat(gdk_window_get_display(root)) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return {x, y};
  int pointer_x = 0, pointer_y = 0;  // logical pixels
  gdk_device_get_position(pointer, nullptr, &pointer_x, &pointer_y);
  const auto apart = [](int ax, int ay, int bx, int by) {
    return std::abs(ax - bx) + std::abs(ay - by);
  };
  const int as_physical = apart(x, y, pointer_x * scale, pointer_y * scale);
  const int as_logical = apart(x * scale, y * scale, pointer_x * scale, pointer_y * scale);
  if (as_logical < as_physical) return {x * scale, y * scale};
  return {x, y};
}

// Whether the process is GNOME Shell, whose AppIndicator extension opens an item's menu on a
// left click: by its name, as the kernel keeps it.
bool host_opens_menu_on_left_click(guint32 pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name == "gnome-shell";
}

}  // namespace vexolin_lib::platform::linux_backend
