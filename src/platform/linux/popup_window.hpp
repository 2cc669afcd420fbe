#pragma once
// The window "main": an undecorated, transparent, always-on-top GTK window without taskbar
// entry, holding the web view with the panel page.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <mutex>
#include <vector>

#include "platform/linux/page_bridge.hpp"
#include "platform/shell.hpp"

namespace vexolin_lib::platform::linux_backend {

class GtkPopupWindow : public Window {
 public:
  // Creates the window hidden, on the UI thread, and starts loading the page.
  GtkPopupWindow(LogicalSize size, Dispatch dispatch, std::function<App()> app);

  Result<double> scale_factor() override;
  Status set_size(LogicalSize size, double scale) override;
  Status set_position(LogicalPoint position, double scale) override;
  Status show() override;
  Status hide() override;
  Status focus() override;
  Result<bool> is_visible() override;
  Result<bool> is_focused() override;
  void listen(WindowEventListener listener) override;

  void evaluate(const std::string& script);
  // Delivers an event to the page's listeners.
  void emit(std::string_view event, const nlohmann::ordered_json& payload);
  GtkWidget* widget() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_unhandled_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self);
  bool deliver(WindowEventKind kind);
  void update_shape();

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  Dispatch dispatch_;
  std::function<App()> app_;
  std::shared_ptr<PageBridge> bridge_;
  std::mutex mutex_;
  std::vector<WindowEventListener> listeners_;
};

}  // namespace vexolin_lib::platform::linux_backend
