/*
 * Answers monitor queries by running GDK calls on the UI thread and handing the result back to the
 * caller, while opening an address is only posted there and reports nothing. Points come in and
 * work areas go out in physical pixels, so both are converted with the scale of the monitor
 * concerned. Named events are passed straight on to their own code.
 */
#include "platform/linux/system/linux_system.hpp"

#include <cstdio>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <string>

#include "platform/linux/system/named_event.hpp"
#include "platform/linux/system/ui_thread.hpp"

namespace vexolin_lib::platform::linux_backend {

Result<std::shared_ptr<NamedEvent>, SystemError> LinuxSystem::create_named_event(
    std::string_view name) {
  return open_named_event(name);
}

namespace {

// GDK places monitors in logical pixels: the monitor whose geometry holds the point divided by
// its scale, else the nearest. Called on the UI thread.
GdkMonitor* monitor_at_physical_point(std::int32_t x, std::int32_t y) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* candidate = gdk_display_get_monitor(display, i);
    const int scale = gdk_monitor_get_scale_factor(candidate);
    GdkRectangle geometry;
    gdk_monitor_get_geometry(candidate, &geometry);
    // Each monitor divides by its own scale: at x = 4000, one spanning 0 to 1919 at scale 1
    // misses, while one starting at 1920 at scale 2 tests 2000 and matches. The size is 1 by 1
    // because an empty rectangle intersects nothing.
    GdkRectangle point{x / scale, y / scale, 1, 1};
    if (gdk_rectangle_intersect(&geometry, &point, nullptr)) return candidate;
  }
  // In a gap between monitors no scale is the right one, so the first monitor's serves; 1 avoids
  // asking for a monitor when there are none.
  const int scale =
      count > 0 ? gdk_monitor_get_scale_factor(gdk_display_get_monitor(display, 0)) : 1;
  return gdk_display_get_monitor_at_point(display, x / scale, y / scale);
}

}  // namespace

std::optional<PhysicalRect> LinuxSystem::monitor_work_area(std::int32_t x, std::int32_t y) {
  return on_ui<std::optional<PhysicalRect>>([x, y]() -> std::optional<PhysicalRect> {
    GdkMonitor* monitor = monitor_at_physical_point(x, y);
    if (!monitor) return std::nullopt;
    // Back in physical pixels.
    const double scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle work;
    gdk_monitor_get_workarea(monitor, &work);
    // The last two values are the right and bottom edges, not a size: at scale 2, y = 32 and
    // height 1048 give 64 and 2160.
    return PhysicalRect{work.x * scale, work.y * scale, (work.x + work.width) * scale,
                        (work.y + work.height) * scale};
  });
}

std::optional<double> LinuxSystem::monitor_scale(std::int32_t x, std::int32_t y) {
  return on_ui<std::optional<double>>([x, y]() -> std::optional<double> {
    GdkMonitor* monitor = monitor_at_physical_point(x, y);
    if (!monitor) return std::nullopt;
    return static_cast<double>(gdk_monitor_get_scale_factor(monitor));
  });
}

void LinuxSystem::open_address(std::string_view address) {
  // Copied because the posted task may run after the caller's view has ended.
  const std::string uri(address);
  post_to_ui([uri] {
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, nullptr, nullptr);
  });
}

void LinuxSystem::name_current_thread(std::string_view name) {
  // Linux takes at most 15 bytes plus the terminator and rejects a longer name whole, so it is cut
  // first.
  pthread_setname_np(pthread_self(), std::string(name.substr(0, 15)).c_str());
}

void LinuxSystem::report_start_failure(std::string_view text) {
  // The precision bounds the read, as a view need not end in a null.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace vexolin_lib::platform::linux_backend
