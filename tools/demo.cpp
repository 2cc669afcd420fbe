// The self-contained demo session: inside a private desktop (tests/session/with-desktop) with a
// private PulseAudio server playing a tone and a real taskbar (tint2, whose notification area
// is an XEmbed tray), it starts Vexolin, clicks its icon in the taskbar, switches the output,
// and saves what a person would see.
//   vexolin-demo <vexolin binary> <output folder>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "program.hpp"
#include "test_helpers.hpp"

using namespace std::chrono_literals;
using vexolin_test::eventually;
using vexolin_test::shell_output;
using vexolin_test::WindowGeometry;

namespace {

constexpr int kScreenWidth = 1920, kScreenHeight = 1080;

// A part of the screen, enlarged `zoom` times (nearest pixel, so a close-up shows the pixels).
bool save_screen(const std::string& path, const WindowGeometry& area, int zoom = 1) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), area.x, area.y,
                                               area.width, area.height);
  if (!shot) return false;
  GdkPixbuf* large = zoom == 1 ? GDK_PIXBUF(g_object_ref(shot))
                               : gdk_pixbuf_scale_simple(shot, area.width * zoom,
                                                         area.height * zoom, GDK_INTERP_NEAREST);
  const bool saved = gdk_pixbuf_save(large, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(large);
  g_object_unref(shot);
  return saved;
}

// The program's icon in the tray: its XEmbed window, as the screen has it now.
std::optional<WindowGeometry> tray_icon(pid_t program) {
  std::istringstream ids(shell_output("xdotool search --pid " + std::to_string(program) +
                                      " --class vexolin 2>/dev/null"));
  for (std::string id; ids >> id;) {
    const WindowGeometry geometry = vexolin_test::window_geometry(id);
    const bool in_taskbar = geometry.y > kScreenHeight - 60 && geometry.width >= 16 &&
                            geometry.width <= 64 && geometry.height >= 16 && geometry.height <= 64;
    if (in_taskbar) return geometry;
  }
  return std::nullopt;
}

WindowGeometry around(const WindowGeometry& area, int margin) {
  return {area.x - margin, area.y - margin, area.width + 2 * margin, area.height + 2 * margin};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vexolin-demo <vexolin binary> <output folder>\n");
    return 2;
  }
  gdk_init(&argc, &argv);
  const std::string out = argv[2];
  std::ofstream index(out + "/README.txt");
  vexolin_test::Program program(argv[1]);
  std::optional<WindowGeometry> icon;
  // The tray lays its icons out again as their sizes settle: the icon is where it stays.
  const bool settled = eventually(
      [&] {
        const auto before = tray_icon(program.pid());
        std::this_thread::sleep_for(500ms);
        icon = tray_icon(program.pid());
        return icon && before == icon;
      },
      30s);
  if (!settled) {
    std::fprintf(stderr, "vexolin-demo: the icon never showed in the taskbar\n");
    return 1;
  }
  std::this_thread::sleep_for(2s);  // the tone reaches the meter
  const WindowGeometry taskbar{0, kScreenHeight - 44, kScreenWidth, 44};
  if (save_screen(out + "/taskbar.png", {kScreenWidth / 2, taskbar.y, kScreenWidth / 2, 44}))
    index << "taskbar.png: the right half of the taskbar, the meter in its tray while the tone "
             "plays\n";
  if (save_screen(out + "/tray-icon.png", around(*icon, 4), 4))
    index << "tray-icon.png: close-up of the icon in the tray, the live eight-bar meter (4x)\n";

  const int click_x = icon->x + icon->width / 2, click_y = icon->y + icon->height / 2;
  shell_output("xdotool mousemove " + std::to_string(click_x) + " " + std::to_string(click_y) +
               " click 1");
  std::optional<WindowGeometry> panel;
  eventually([&] { return (panel = vexolin_test::visible_popup(program.pid())).has_value(); });
  std::this_thread::sleep_for(1s);
  panel = vexolin_test::visible_popup(program.pid());
  if (!panel) {
    std::fprintf(stderr, "vexolin-demo: the panel did not open\n");
    return 1;
  }
  const int corner_x = std::min(panel->x - 40, kScreenWidth - 720);
  const WindowGeometry corner{corner_x, panel->y - 40, kScreenWidth - corner_x,
                              kScreenHeight - panel->y + 40};
  if (save_screen(out + "/panel-open.png", corner))
    index << "panel-open.png: the panel above the taskbar after a click on the icon: one card "
             "per output, the default (Speakers) green with its live meter\n";
  if (save_screen(out + "/panel-close-up.png", around(*panel, 8)))
    index << "panel-close-up.png: the panel alone\n";

  shell_output("xdotool mousemove " + std::to_string(panel->x + 200) + " " +
               std::to_string(panel->y + 13 + 86 + 41) + " click 1");
  std::this_thread::sleep_for(250ms);
  if (save_screen(out + "/panel-after-switch.png", around(*panel, 8)))
    index << "panel-after-switch.png: 250 ms after clicking \"HDMI Monitor\": the new default in "
             "green, just before the panel hides itself\n";
  std::this_thread::sleep_for(1s);
  if (save_screen(out + "/desktop-after-switch.png", {0, 0, kScreenWidth, kScreenHeight}))
    index << "desktop-after-switch.png: the whole screen a second later, the panel hidden again "
             "and the meter in the taskbar\n";
  index << "default output now: " << shell_output("pactl get-default-sink");
  return 0;
}
