// Saves a region of the X screen as PNG, for tests and the demo session:
//   vexolin-screenshot <output.png> [x y width height]
// A rootless X server (XWayland, inside a Wayland session) keeps nothing in its root window:
// there the picture is put together from the mapped top-level windows, bottom to top.

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

void draw_windows_over(GdkPixbuf* canvas, int left, int top) {
  GdkDisplay* display = gdk_display_get_default();
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return;
  const int width = gdk_pixbuf_get_width(canvas), height = gdk_pixbuf_get_height(canvas);
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x, children[i], &attributes) || attributes.map_state != IsViewable ||
        attributes.c_class == InputOnly)
      continue;
    const int x0 = std::max(attributes.x, left), y0 = std::max(attributes.y, top);
    const int x1 = std::min(attributes.x + attributes.width, left + width);
    const int y1 = std::min(attributes.y + attributes.height, top + height);
    if (x1 <= x0 || y1 <= y0) continue;
    GdkWindow* window = gdk_x11_window_foreign_new_for_display(display, children[i]);
    if (!window) continue;
    // A window may go away while it is read.
    gdk_x11_display_error_trap_push(display);
    GdkPixbuf* part =
        gdk_pixbuf_get_from_window(window, x0 - attributes.x, y0 - attributes.y, x1 - x0, y1 - y0);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (part) {
      gdk_pixbuf_composite(part, canvas, x0 - left, y0 - top, x1 - x0, y1 - y0, x0 - left, y0 - top,
                           1, 1, GDK_INTERP_NEAREST, 255);
      g_object_unref(part);
    }
    g_object_unref(window);
  }
  if (children) XFree(children);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: vexolin-screenshot <output.png> [x y width height]\n");
    return 2;
  }
  gdk_set_allowed_backends("x11");
  if (!gdk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "vexolin-screenshot: no display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  int x = 0, y = 0, width = gdk_window_get_width(root), height = gdk_window_get_height(root);
  if (argc == 6) {
    x = std::atoi(argv[2]);
    y = std::atoi(argv[3]);
    width = std::atoi(argv[4]);
    height = std::atoi(argv[5]);
  }
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, x, y, width, height);
  if (shot && std::getenv("WAYLAND_DISPLAY")) {
    GdkPixbuf* opaque = gdk_pixbuf_add_alpha(shot, FALSE, 0, 0, 0);
    g_object_unref(shot);
    shot = opaque;
    draw_windows_over(shot, x, y);
  }
  if (!shot || !gdk_pixbuf_save(shot, argv[1], "png", nullptr, nullptr)) {
    std::fprintf(stderr, "vexolin-screenshot: could not save %s\n", argv[1]);
    return 1;
  }
  return 0;
}
