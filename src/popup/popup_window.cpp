#include "popup/popup_window.hpp"

#include <atomic>
#include <cstdint>
#include <thread>

#include "base/detached_thread.hpp"
#include "popup/placement.hpp"

namespace vexolin_lib {
namespace {

// The scale of the monitor under the anchor, where the popup goes: the window's own may be
// another monitor's. The window's scale serves where the system cannot tell.
double placement_scale(const platform::App& app, platform::Window& window,
                       platform::PhysicalPoint anchor) {
  if (auto monitor = app->system().monitor_scale(to_screen_coordinate(anchor.x),
                                                 to_screen_coordinate(anchor.y));
      monitor && *monitor > 0)
    return *monitor;
  auto scale = window.scale_factor();
  return scale ? scale.value() : kFallbackScale;
}

// The work area is the one the size was chosen for: reading it costs the display server a
// round trip or three, and a show waits for each.
void place_popup(const platform::App& app, platform::Window& window, platform::PhysicalPoint anchor,
                 double width, double height, double scale,
                 const platform::PhysicalRect& work_area) {
  const PanelEdge edge =
      app->system().popup_at_the_trays_edge() ? tray_edge(anchor, work_area) : PanelEdge::bottom;
  (void)window.set_position(popup_position(anchor, width, height, scale, work_area, edge), scale);
}

platform::PhysicalPoint last_anchor_or_default(const platform::App& app) {
  if (auto state = app.state<LastAnchor>())
    if (auto point = state->point.lock(); point && **point) return ***point;
  return kDefaultAnchor;
}

// Counts the shows of the popup. A focus check belongs to the show that lost the focus: the
// window shown again meanwhile may not have its focus yet (a busy window manager takes longer
// than the grace), and hiding it then would undo the user's click.
std::atomic<std::uint64_t> g_shows{0};

}  // namespace

void show_popup(const platform::App& app, platform::PhysicalPoint anchor) {
  if (auto state = app.state<LastAnchor>())
    if (auto point = state->point.lock()) **point = anchor;
  auto window = app->window(kPopupWindow);
  if (!window) return;
  const double scale = placement_scale(app, *window, anchor);
  const auto work_area = monitor_work_area(app->system(), anchor);
  const double width = popup_width(work_area, scale);
  const double height = show_popup_height(work_area, scale);
  // Sized and placed before it shows: no frame of it appears at its last place or the corner.
  (void)window->set_size({width, height}, scale);
  place_popup(app, *window, anchor, width, height, scale, work_area);
  g_shows.fetch_add(1);
  (void)window->show();
  (void)window->focus();
  (void)app->emit_to_page(kAudioShowEvent, nullptr);
  (void)app->eval_in_page(kReloadScript);
}

void reload_shown_popup(const platform::App& app) {
  auto window = app->window(kPopupWindow);
  if (!window) return;
  auto visible = window->is_visible();
  if (visible && visible.value()) (void)app->eval_in_page(kReloadScript);
}

Status resize_selector(const platform::App& app, std::uint32_t rows) {
  const platform::PhysicalPoint anchor = last_anchor_or_default(app);
  auto window = app->window(kPopupWindow);
  if (!window) return err(std::string(platform::kWindowMissing));
  const double scale = placement_scale(app, *window, anchor);
  const auto work_area = monitor_work_area(app->system(), anchor);
  const double width = popup_width(work_area, scale);
  const double height = resize_selector_height(work_area, scale, rows);
  if (auto resized = window->set_size({width, height}, scale); !resized) return resized;
  place_popup(app, *window, anchor, width, height, scale, work_area);
  return {};
}

Status hide_selector(const platform::App& app) {
  auto window = app->window(kPopupWindow);
  if (!window) return err(std::string(platform::kWindowMissing));
  return window->hide();
}

void install_popup_window_listener(const platform::App& app, platform::Window& window,
                                   std::chrono::milliseconds grace) {
  window.listen([app, grace](platform::WindowEvent& event) {
    switch (event.kind) {
      case platform::WindowEventKind::focus_lost:
        // Every focus loss gets its own check; a window focused again by then stays open.
        (void)start_detached([app, grace, shown = g_shows.load()] {
          std::this_thread::sleep_for(grace);
          auto window = app->window(kPopupWindow);
          if (!window) return;
          auto focused = window->is_focused();
          if (focused && !focused.value() && g_shows.load() == shown) (void)window->hide();
        });
        break;
      case platform::WindowEventKind::close_requested:
        event.close_refused = true;
        break;
      default:
        break;
    }
  });
}

}  // namespace vexolin_lib
