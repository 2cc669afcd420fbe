/*
 * Serves the shell's requests to the desktop: named events, monitor work areas, opening addresses
 * and naming threads. GDK and launch calls are moved to the UI thread; the work area query hands
 * back a result, while opening an address is posted and reports nothing.
 */
#include "platform/linux/linux_system.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <string>

#include "platform/linux/named_event.hpp"
#include "platform/linux/ui_thread.hpp"

namespace vexolin_lib::platform::linux_backend {

Result<std::shared_ptr<NamedEvent>, SystemError> LinuxSystem::create_named_event(
    std::string_view name) {
  return open_named_event(name);
}

std::optional<PhysicalRect> LinuxSystem::monitor_work_area(std::int32_t x, std::int32_t y) {
  return on_ui<std::optional<PhysicalRect>>([x, y]() -> std::optional<PhysicalRect> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    // GDK places monitors in logical pixels: find the monitor with the point divided by the
    // scale, then give its work area back in physical pixels.
    GdkMonitor* monitor = nullptr;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count && !monitor; ++i) {
      GdkMonitor* candidate = gdk_display_get_monitor(display, i);
      const int scale = gdk_monitor_get_scale_factor(candidate);
      GdkRectangle geometry;
      gdk_monitor_get_geometry(candidate, &geometry);
      // At scale 2 the physical point (3000, 400) becomes (1500, 200), which lies in a 1920x1080
      // logical monitor at the origin.
      GdkRectangle point{x / scale, y / scale, 1, 1};
      if (gdk_rectangle_intersect(&geometry, &point, nullptr)) monitor = candidate;
    }
    if (!monitor) {
      // The point lies on no monitor: GDK picks the nearest one, with the first monitor's scale
      // for the conversion.
      const int scale =
          count > 0 ? gdk_monitor_get_scale_factor(gdk_display_get_monitor(display, 0)) : 1;
      monitor = gdk_display_get_monitor_at_point(display, x / scale, y / scale);
    }
    if (!monitor) return std::nullopt;
    const double scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle work;
    gdk_monitor_get_workarea(monitor, &work);
    // The last two values are edges, not sizes: x 100 and width 800 at scale 2 give 200 and 1800.
    return PhysicalRect{work.x * scale, work.y * scale, (work.x + work.width) * scale,
                        (work.y + work.height) * scale};
  });
}

void LinuxSystem::open_address(std::string_view address) {
  // Owned copy, since the task may run after the caller's text is gone.
  const std::string uri(address);
  post_to_ui([uri] {
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, nullptr, nullptr);
  });
}

void LinuxSystem::name_current_thread(std::string_view name) {
  // Linux allows 15 characters and a terminator; a longer name would be refused, not shortened.
  pthread_setname_np(pthread_self(), std::string(name.substr(0, 15)).c_str());
}

}  // namespace vexolin_lib::platform::linux_backend
