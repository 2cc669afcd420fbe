#pragma once
// The popup on a Linux desktop: an undecorated, transparent, always-on-top GTK window without a
// taskbar entry, holding the web view with the panel page.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>

#include "platform/native_shell.hpp"

namespace vexolin_lib::platform::linux_backend {

class GtkPopupWindow : public NativePopup {
 public:
  // Creates the window hidden, on the UI thread, and starts loading the page.
  GtkPopupWindow(LogicalSize size, PageContent page, PopupEvents events);

  Result<double> scale_factor() override;
  Status set_size(LogicalSize size, double scale) override;
  Status set_position(LogicalPoint position, double scale) override;
  Status show() override;
  Status hide() override;
  Status focus() override;
  Result<bool> is_visible() override;
  Result<bool> is_focused() override;
  Status send_to_page(std::string text) override;
  Status run_script(std::string script) override;

  GtkWidget* widget() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_escape_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self);
  void request_geometry();
  void update_shape();

  GtkWidget* window_ = nullptr;
  // The time of the user's action that showed the window, as the desktop told it; 0 when none.
  std::uint32_t shown_by_action_at_ = 0;
  // The size and place last asked for, in GTK's pixels; kept on the UI thread.
  int wanted_width_ = 0, wanted_height_ = 0;
  int wanted_x_ = 0, wanted_y_ = 0;
  bool placed_ = false;
  WebKitWebView* view_ = nullptr;
  PopupEvents events_;
};

}  // namespace vexolin_lib::platform::linux_backend
