#pragma once
// The tray icon where no StatusNotifierWatcher is: an X11 tray icon (XEmbed, GtkStatusIcon)
// showing the picture scaled once to its slot. A left click reports the point in the screen's
// pixels; a right click asks for the menu. A Wayland display has no such tray: there it shows
// nothing. Every call comes on the UI thread.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/shell.hpp"

namespace vexolin_lib::platform::linux_backend {

// The picture as a pixbuf that owns a copy of its pixels.
GdkPixbuf* to_pixbuf(const Image& image);

class XEmbedIcon {
 public:
  XEmbedIcon(std::string tooltip, std::function<void(int x, int y)> clicked,
             std::function<void()> menu_asked);
  ~XEmbedIcon();
  XEmbedIcon(const XEmbedIcon&) = delete;
  XEmbedIcon& operator=(const XEmbedIcon&) = delete;

  // Shows the icon with the picture, made on its first show; or hides it.
  void show(const Image& picture);
  void hide();
  // A new picture for a shown icon.
  void draw(const Image& picture);
  // Whether a tray holds the icon.
  bool embedded() const;

 private:
  GtkImage* image_of() const;
  static void on_plug_destroyed(GtkWidget* plug, gpointer self);
  void draw_in_slot();
  void redraw_if_resized();

  std::string tooltip_;
  std::function<void(int, int)> clicked_;
  std::function<void()> menu_asked_;
  GtkStatusIcon* icon_ = nullptr;
  // The window the tray embeds: GTK destroys it when the tray is gone for good (a tray killed
  // mid-way), and the status icon then points at freed memory.
  GtkWidget* plug_ = nullptr;
  bool shown_ = false;
  Image picture_;
  int width_ = 0, height_ = 0;  // the image's last allocation, logical
  // Redraws posted for later see whether the icon is still there.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vexolin_lib::platform::linux_backend
