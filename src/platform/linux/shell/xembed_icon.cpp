#include "platform/linux/shell/xembed_icon.hpp"

#include <gdk/gdkx.h>
// Xlib defines Status as a macro; ours is a type.
#undef Status

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/linux/system/ui_thread.hpp"

namespace vexolin_lib::platform::linux_backend {

GdkPixbuf* to_pixbuf(const Image& image) {
  auto* copy = new std::vector<std::uint8_t>(image.rgba);
  return gdk_pixbuf_new_from_data(
      copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4),
      [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, copy);
}

XEmbedIcon::XEmbedIcon(std::string tooltip, std::function<void(int, int)> clicked,
                       std::function<void()> menu_asked)
    : tooltip_(std::move(tooltip)),
      clicked_(std::move(clicked)),
      menu_asked_(std::move(menu_asked)) {}

XEmbedIcon::~XEmbedIcon() {
  *alive_ = false;
  if (plug_) g_signal_handlers_disconnect_by_data(plug_, this);
  if (icon_) g_object_unref(icon_);
}

// The tray went away under the icon (killed, so it never gave the window back): GTK's status
// icon is left holding its destroyed window, and any call on it would use that. It is let go of
// untouched, and a new icon is made, which docks in the next tray that comes.
void XEmbedIcon::on_plug_destroyed(GtkWidget*, gpointer data) {
  auto* self = static_cast<XEmbedIcon*>(data);
  self->plug_ = nullptr;
  // Not released, which would touch the destroyed window; it tells us nothing more.
  g_signal_handlers_disconnect_by_data(self->icon_, self);
  self->icon_ = nullptr;
  post_to_ui([self, alive = std::weak_ptr<bool>(self->alive_)] {
    if (auto live = alive.lock(); live && *live && self->shown_) self->show(self->picture_);
  });
}

void XEmbedIcon::show(const Image& picture) {
  picture_ = picture;
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (!icon_) {
    GdkPixbuf* pixbuf = to_pixbuf(picture_);
    icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    // A new slot size is drawn here, not by GTK.
    g_signal_connect(icon_, "size-changed",
                     G_CALLBACK(+[](GtkStatusIcon*, gint, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    const guint32 plug_id = gtk_status_icon_get_x11_window_id(icon_);
    GdkWindow* window =
        plug_id ? gdk_x11_window_lookup_for_display(gdk_display_get_default(), plug_id) : nullptr;
    gpointer plug = nullptr;
    if (window) gdk_window_get_user_data(window, &plug);
    plug_ = plug && GTK_IS_WIDGET(plug) ? GTK_WIDGET(plug) : nullptr;
    if (plug_) g_signal_connect(plug_, "destroy", G_CALLBACK(on_plug_destroyed), this);
    if (GtkImage* image = image_of())
      g_signal_connect_swapped(image, "size-allocate",
                               G_CALLBACK(+[](XEmbedIcon* self) { self->redraw_if_resized(); }),
                               this);
    gtk_status_icon_set_tooltip_text(icon_, tooltip_.c_str());
    gtk_status_icon_set_title(icon_, tooltip_.c_str());
    g_signal_connect(
        icon_, "button-release-event",
        G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer self) -> gboolean {
          // GDK gives the point in logical pixels; the core takes the screen's pixels.
          const int scale = event->window ? gdk_window_get_scale_factor(event->window) : 1;
          if (event->button == 1 && event->type == GDK_BUTTON_RELEASE)
            static_cast<XEmbedIcon*>(self)->clicked_(static_cast<int>(event->x_root * scale),
                                                     static_cast<int>(event->y_root * scale));
          return FALSE;
        }),
        this);
    g_signal_connect(icon_, "popup-menu",
                     G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                       static_cast<XEmbedIcon*>(self)->menu_asked_();
                     }),
                     this);
  }
  // Pictures that came while the icon was hidden were not drawn into it.
  shown_ = true;
  draw_in_slot();
  gtk_status_icon_set_visible(icon_, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void XEmbedIcon::hide() {
  shown_ = false;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (icon_) gtk_status_icon_set_visible(icon_, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void XEmbedIcon::draw(const Image& picture) {
  picture_ = picture;
  draw_in_slot();
}

bool XEmbedIcon::embedded() const {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return icon_ && gtk_status_icon_is_embedded(icon_);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// GTK draws a tray icon's picture at a theme size in logical pixels and at scale 1: at a scale
// above 1 it is enlarged, blurred, and outgrows the slot the tray gives, which cuts it to its
// middle. The image inside the icon's plug is given the picture scaled once, from the full
// picture to the largest square the slot holds, in device pixels, instead.
void XEmbedIcon::draw_in_slot() {
  if (!icon_) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkImage* image = image_of();
  const int slot = image ? std::min(gtk_widget_get_allocated_width(GTK_WIDGET(image)),
                                    gtk_widget_get_allocated_height(GTK_WIDGET(image)))
                         : 0;
  GdkPixbuf* pixbuf = to_pixbuf(picture_);
  if (image && slot > 1) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(image));
    GdkPixbuf* sized =
        gdk_pixbuf_scale_simple(pixbuf, slot * scale, slot * scale, GDK_INTERP_HYPER);
    cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(sized, scale, nullptr);
    gtk_image_set_from_surface(image, surface);
    cairo_surface_destroy(surface);
    g_object_unref(sized);
  } else {
    gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
  }
  g_object_unref(pixbuf);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void XEmbedIcon::redraw_if_resized() {
  GtkImage* image = image_of();
  if (!image) return;
  const int width = gtk_widget_get_allocated_width(GTK_WIDGET(image));
  const int height = gtk_widget_get_allocated_height(GTK_WIDGET(image));
  if (width == width_ && height == height_) return;
  width_ = width, height_ = height;
  // Not while GTK lays the icon out.
  post_to_ui([this, alive = std::weak_ptr<bool>(alive_)] {
    if (auto live = alive.lock(); live && *live) draw_in_slot();
  });
}

GtkImage* XEmbedIcon::image_of() const {
  GtkWidget* child = plug_ && GTK_IS_BIN(plug_) ? gtk_bin_get_child(GTK_BIN(plug_)) : nullptr;
  return child && GTK_IS_IMAGE(child) ? GTK_IMAGE(child) : nullptr;
}

}  // namespace vexolin_lib::platform::linux_backend
