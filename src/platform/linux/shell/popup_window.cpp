#include "platform/linux/shell/popup_window.hpp"

#include <gdk/gdkx.h>
// Xlib defines Status as a macro; ours is a type.
#undef Status

#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/linux/shell/page_view.hpp"
#include "platform/linux/shell/user_activation.hpp"
#include "platform/linux/system/ui_thread.hpp"

namespace vexolin_lib::platform::linux_backend {
namespace {

constexpr double kCornerRadius = 14;
constexpr double kMemoryCheckSeconds = 300;

// Software rendering keeps the popup cheap; VEXOLIN_WEBKIT_ACCELERATION=always|never|on-demand
// lets measurements compare the policies.
WebKitHardwareAccelerationPolicy acceleration_policy() {
  const char* chosen = std::getenv("VEXOLIN_WEBKIT_ACCELERATION");
  const std::string policy = chosen ? chosen : "never";
  if (policy == "always") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

Status ok() {
  return {};
}

// Resizable for the program (a fixed window never shrinks), not for the user: the geometry
// hints pin the size.
void pin_size(GtkWindow* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

}  // namespace

GtkPopupWindow::GtkPopupWindow(LogicalSize size, PageContent page, PopupEvents events)
    : events_(std::move(events)) {
  on_ui<int>([&] {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_widget_set_app_paintable(window_, TRUE);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
      gtk_widget_set_visual(window_, rgba);
    gtk_window_set_default_size(window, static_cast<int>(size.width),
                                static_cast<int>(size.height));
    pin_size(window, static_cast<int>(size.width), static_cast<int>(size.height));

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "enable-write-console-messages-to-stdout", FALSE,
        "javascript-can-open-windows-automatically", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, nullptr);
    webkit_settings_set_hardware_acceleration_policy(settings, acceleration_policy());
    // The panel keeps nothing: no cache, cookies or storage on disk. The context lives as
    // long as the window, which is as long as the process.
    // The page is small and lives as long as the process: its web process measures its memory
    // every few minutes instead of every 30 s (each measurement reads the process's whole
    // memory map, the largest cost of a hidden, silent program).
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryCheckSeconds);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    auto* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                        "memory-pressure-settings", memory, nullptr));
    g_object_unref(data);
    webkit_memory_pressure_settings_free(memory);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    webkit_web_view_set_settings(view_, settings);
    g_object_unref(settings);
    GdkRGBA transparent{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &transparent);
    install_page(view_, page, events_.page_message);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    // Escape is taken before the web view sees it: the view holds every key until its web
    // process answers, and a stuck one must not keep the panel open.
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_escape_key), this);
    g_signal_connect(window_, "size-allocate", G_CALLBACK(on_size_allocate), this);
    // The web process can die (it is the biggest process, the first an out-of-memory killer
    // picks): the page is loaded again in a new one, or the panel would stay blank for good.
    g_signal_connect(
        view_, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
          webkit_web_view_load_uri(view, std::string(kPageUri).c_str());
        }),
        nullptr);
    g_signal_connect_swapped(gtk_widget_get_screen(window_), "composited-changed",
                             G_CALLBACK(+[](GtkPopupWindow* self) { self->update_shape(); }), this);
    gtk_widget_realize(window_);
    webkit_web_view_load_uri(view_, std::string(kPageUri).c_str());
    return 0;
  });
}

Result<double> GtkPopupWindow::scale_factor() {
  return on_ui<Result<double>>(
      [this] { return Result<double>(gtk_widget_get_scale_factor(window_)); });
}

// GTK lays windows out in its own logical pixels at the display's scale, which is the
// monitor's on X11; the scale given is not needed.
Status GtkPopupWindow::set_size(LogicalSize size, double /*scale*/) {
  return on_ui<Status>([this, size] {
    const int width = static_cast<int>(std::lround(size.width));
    const int height = static_cast<int>(std::lround(size.height));
    pin_size(GTK_WINDOW(window_), width, height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    wanted_width_ = width;
    wanted_height_ = height;
    return ok();
  });
}

Status GtkPopupWindow::set_position(LogicalPoint position, double /*scale*/) {
  return on_ui<Status>([this, position] {
    const int x = static_cast<int>(std::lround(position.x));
    const int y = static_cast<int>(std::lround(position.y));
    wanted_x_ = x;
    wanted_y_ = y;
    placed_ = true;
    request_geometry();
    gtk_window_move(GTK_WINDOW(window_), x, y);
    return ok();
  });
}

Status GtkPopupWindow::show() {
  return on_ui<Status>([this] {
    // Shown for a user's action that the desktop vouched for: the window says so before it is
    // mapped, and the window manager gives it the focus.
    const auto activation = take_user_activation();
    shown_by_action_at_ = activation ? activation->timestamp : 0;
    if (activation) {
      gtk_widget_realize(window_);
      GdkWindow* gdk_window = gtk_widget_get_window(window_);
      if (!activation->token.empty())
        gtk_window_set_startup_id(GTK_WINDOW(window_), activation->token.c_str());
      else if (gdk_window && GDK_IS_X11_WINDOW(gdk_window))
        gdk_x11_window_set_user_time(gdk_window, activation->timestamp);
    }
    gtk_widget_show(window_);
    update_shape();
    return ok();
  });
}

Status GtkPopupWindow::hide() {
  return on_ui<Status>([this] {
    gtk_widget_hide(window_);
    return ok();
  });
}

Status GtkPopupWindow::focus() {
  return on_ui<Status>([this] {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (shown_by_action_at_ != 0)
      gtk_window_present_with_time(GTK_WINDOW(window_), shown_by_action_at_);
    else if (gdk_window && GDK_IS_X11_WINDOW(gdk_window))
      gtk_window_present_with_time(GTK_WINDOW(window_), gdk_x11_get_server_time(gdk_window));
    else
      gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return ok();
  });
}

Result<bool> GtkPopupWindow::is_visible() {
  return on_ui<Result<bool>>(
      [this] { return Result<bool>(gtk_widget_get_visible(window_) != FALSE); });
}

Result<bool> GtkPopupWindow::is_focused() {
  return on_ui<Result<bool>>(
      [this] { return Result<bool>(gtk_window_is_active(GTK_WINDOW(window_)) != FALSE); });
}

Status GtkPopupWindow::send_to_page(std::string text) {
  linux_backend::send_to_page(view_, text);
  return ok();
}

Status GtkPopupWindow::run_script(std::string script) {
  post_to_ui([this, script = std::move(script)] {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
  return ok();
}

gboolean GtkPopupWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkPopupWindow*>(self)->events_.window_event(WindowEventKind::focus_gained);
  return FALSE;
}

gboolean GtkPopupWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkPopupWindow*>(self)->events_.window_event(WindowEventKind::focus_lost);
  return FALSE;
}

gboolean GtkPopupWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  return static_cast<GtkPopupWindow*>(self)->events_.window_event(WindowEventKind::close_requested)
             ? TRUE
             : FALSE;
}

// Runs only for keys that neither the window nor the page took.
gboolean GtkPopupWindow::on_escape_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  static_cast<GtkPopupWindow*>(self)->events_.escape();
  return TRUE;
}

// The window gets its place and its size in one request, shown or not. Left to GTK, the move
// goes out at once and the resize asked for before it at the next layout, two requests a
// window manager may take apart (the panel resized where its last size had put it); GTK
// leaves out a request for a hidden window whose place it believes set, though the window
// manager has moved it since; and it tells the new size limits only at its next layout,
// after the request, which a window manager holds to the old ones (KWin then keeps the old
// size, pushes the window back into the work area and applies the new size there).
// On X11 the limits and the place the program chose go first, then the request.
void GtkPopupWindow::request_geometry() {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (!gdk_window || !placed_ || wanted_width_ <= 0 || wanted_height_ <= 0) return;
  if (!GDK_IS_X11_WINDOW(gdk_window)) {
    gdk_window_move_resize(gdk_window, wanted_x_, wanted_y_, wanted_width_, wanted_height_);
    return;
  }
  const int scale = gdk_window_get_scale_factor(gdk_window);
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  const ::Window window = GDK_WINDOW_XID(gdk_window);
  XSizeHints hints{};
  hints.flags = PPosition | USPosition | PMinSize | PMaxSize | PWinGravity;
  hints.x = wanted_x_ * scale;
  hints.y = wanted_y_ * scale;
  hints.min_width = hints.max_width = wanted_width_ * scale;
  hints.min_height = hints.max_height = wanted_height_ * scale;
  hints.win_gravity = NorthWestGravity;
  XSetWMNormalHints(display, window, &hints);
  XMoveResizeWindow(display, window, wanted_x_ * scale, wanted_y_ * scale,
                    static_cast<unsigned>(wanted_width_ * scale),
                    static_cast<unsigned>(wanted_height_ * scale));
}

void GtkPopupWindow::on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self) {
  static_cast<GtkPopupWindow*>(self)->update_shape();
}

// Without a compositor the transparent corners would come out black: cut the window to the
// panel's rounded rectangle instead.
void GtkPopupWindow::update_shape() {
  if (gdk_screen_is_composited(gtk_widget_get_screen(window_))) {
    gtk_widget_shape_combine_region(window_, nullptr);
    return;
  }
  const int width = gtk_widget_get_allocated_width(window_);
  const int height = gtk_widget_get_allocated_height(window_);
  if (width <= 1 || height <= 1) return;
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
  cairo_t* cr = cairo_create(mask);
  const double r = kCornerRadius;
  cairo_new_sub_path(cr);
  cairo_arc(cr, width - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, width - r, height - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, height - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  gtk_widget_shape_combine_region(window_, region);
  cairo_region_destroy(region);
  cairo_surface_destroy(mask);
}

}  // namespace vexolin_lib::platform::linux_backend
