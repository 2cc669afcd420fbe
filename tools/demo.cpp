// The self-contained demo session: inside a private desktop (tests/session/with-desktop) with a
// private PulseAudio server playing a tone, it starts Vexolin with a tray host of our own,
// clicks the tray icon, switches the output, and saves what a person would see.
//   vexolin-demo <vexolin binary> <output folder>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "program.hpp"
#include "sni_host.hpp"

using namespace std::chrono_literals;
using vexolin_test::eventually;
using vexolin_test::shell_output;

namespace {

// Reorders each pixel from A, R, G, B bytes to the R, G, B, A that GdkPixbuf expects, so FF 11 22
// 33 becomes 11 22 33 FF, then enlarges the picture and writes it as PNG.
bool save_icon(const vexolin_test::Pixmap& pixmap, const std::string& path, int scale) {
  std::vector<std::uint8_t> rgba(pixmap.argb.size());
  // The bound i + 3 keeps the four reads inside the buffer; leftover bytes of an incomplete last
  // pixel stay zero.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    rgba[i] = pixmap.argb[i + 1];
    rgba[i + 1] = pixmap.argb[i + 2];
    rgba[i + 2] = pixmap.argb[i + 3];
    rgba[i + 3] = pixmap.argb[i];
  }
  // The pixbuf borrows the bytes of `rgba` without copying or freeing them, so the vector must
  // outlive `image`.
  GdkPixbuf* image =
      gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, pixmap.width,
                               pixmap.height, pixmap.width * 4, nullptr, nullptr);
  // Nearest-neighbour scaling keeps the pixels sharp: at scale 4 each one becomes a 4x4 block.
  GdkPixbuf* large = gdk_pixbuf_scale_simple(image, pixmap.width * scale, pixmap.height * scale,
                                             GDK_INTERP_NEAREST);
  const bool saved = gdk_pixbuf_save(large, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(large);
  g_object_unref(image);
  return saved;
}

// Grows the area by `margin` on every side: 400x300 at (100, 50) with margin 8 is read as 416x316
// from (92, 42). A failed capture returns false.
bool save_screen(const std::string& path, const vexolin_test::WindowGeometry& area, int margin) {
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(gdk_get_default_root_window(), area.x - margin, area.y - margin,
                                 area.width + 2 * margin, area.height + 2 * margin);
  const bool saved = shot && gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
  if (shot) g_object_unref(shot);
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vexolin-demo <vexolin binary> <output folder>\n");
    return 2;
  }
  gdk_init(&argc, &argv);
  const std::string out = argv[2];
  // Gets a line only for each picture that was saved; a failed save leaves its line out and does
  // not change the exit status.
  std::ofstream index(out + "/README.txt");
  // Declared before the program, so the host exists when the program starts and is destroyed after
  // it.
  vexolin_test::SniHost host;
  vexolin_test::Program program(argv[1]);
  if (!host.wait_for_item()) {
    std::fprintf(stderr, "vexolin-demo: the tray item never registered\n");
    return 1;
  }
  std::this_thread::sleep_for(2s);  // the tone reaches the meter
  auto pixmaps = host.icon_pixmaps();
  if (!pixmaps.empty() && save_icon(pixmaps[0], out + "/tray-icon.png", 4))
    index << "tray-icon.png: the tray icon while the tone plays, the live eight-bar meter (4x)\n";

  host.activate(1500, 1070);
  std::optional<vexolin_test::WindowGeometry> panel;
  eventually([&] { return (panel = vexolin_test::visible_popup(program.pid())).has_value(); });
  std::this_thread::sleep_for(1s);
  // Read again after the pause: this later geometry places the pictures and the click, and a panel
  // that has closed by now counts as not opened.
  panel = vexolin_test::visible_popup(program.pid());
  if (!panel) {
    std::fprintf(stderr, "vexolin-demo: the panel did not open\n");
    return 1;
  }
  if (save_screen(out + "/panel-open.png", *panel, 8))
    index << "panel-open.png: the panel after a tray click at (1500, 1070): one card per output, "
             "the default (Speakers) green with its live meter\n";

  // The click is relative to the panel: 200 right and 140 down, so a panel at (1212, 795) is
  // clicked at (1412, 935).
  shell_output("xdotool mousemove " + std::to_string(panel->x + 200) + " " +
               std::to_string(panel->y + 13 + 86 + 41) + " click 1");
  std::this_thread::sleep_for(250ms);
  // Reuses the geometry from before the click, so both panel pictures cover the same rectangle.
  if (save_screen(out + "/panel-after-switch.png", *panel, 8))
    index << "panel-after-switch.png: 250 ms after clicking \"HDMI Monitor\": the new default in "
             "green, just before the panel hides itself\n";
  std::this_thread::sleep_for(1s);
  if (save_screen(out + "/desktop-after-switch.png", {0, 0, 1920, 1080}, 0))
    index << "desktop-after-switch.png: the whole screen a second later, the panel hidden again\n";
  // Asks the sound server itself, so the index records the outcome of the switch apart from the
  // pictures.
  index << "default output now: " << shell_output("pactl get-default-sink");
  return 0;
}
