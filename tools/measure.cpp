// Measures the running program the way its users meet it, inside a private desktop and
// PulseAudio session with a tone playing (bench/measure-program sets that up):
//   vexolin-measure <vexolin binary> [seconds per CPU window]
// It prints each figure, the same figure for a baseline measured in the same run where one
// makes sense (the tone player, the simplest real-time audio client), their ratio, and the
// target.

#include <gdk/gdk.h>
#include <signal.h>

#include <dirent.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program.hpp"
#include "sni_host.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vexolin_test::shell_output;

namespace {

std::vector<pid_t> with_descendants(pid_t root) {
  std::vector<pid_t> family{root};
  bool grew = true;
  while (grew) {
    grew = false;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
      const pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0 || std::find(family.begin(), family.end(), pid) != family.end()) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(text.substr(close + 2));
      std::string state;
      pid_t parent = 0;
      fields >> state >> parent;
      if (std::find(family.begin(), family.end(), parent) != family.end()) {
        family.push_back(pid);
        grew = true;
      }
    }
    closedir(proc);
  }
  return family;
}

double cpu_seconds(const std::vector<pid_t>& pids) {
  double ticks = 0;
  for (pid_t pid : pids) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> values((std::istream_iterator<std::string>(fields)),
                                    std::istream_iterator<std::string>());
    if (values.size() > 12) ticks += std::stod(values[11]) + std::stod(values[12]);  // utime, stime
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double pss_megabytes(const std::vector<pid_t>& pids) {
  double kilobytes = 0;
  for (pid_t pid : pids) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
      if (line.rfind("Pss:", 0) == 0) kilobytes += std::stod(line.substr(4));
  }
  return kilobytes / 1024.0;
}

std::string command_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Percent of one core used by the processes over `window`; each process's share goes to
// standard error.
double cpu_percent(pid_t root, std::chrono::seconds window) {
  const auto family = with_descendants(root);
  std::vector<double> before;
  for (pid_t pid : family) before.push_back(cpu_seconds({pid}));
  std::this_thread::sleep_for(window);
  double total = 0;
  for (std::size_t i = 0; i < family.size(); ++i) {
    const double share =
        (cpu_seconds({family[i]}) - before[i]) / static_cast<double>(window.count()) * 100.0;
    std::fprintf(stderr, "    %-20s %6.2f %%\n", command_name(family[i]).c_str(), share);
    total += share;
  }
  return total;
}

int green_at(int x, int y) {
  GdkPixbuf* pixel = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (!pixel) return 0;
  const int green = gdk_pixbuf_get_pixels(pixel)[1];
  g_object_unref(pixel);
  return green;
}

void report(const char* what, double value, const char* unit, double baseline, double target) {
  std::printf("%-44s %9.2f %-3s", what, value, unit);
  if (baseline > 0)
    std::printf("  baseline %8.2f  ratio %6.2f", baseline, value / baseline);
  else
    std::printf("  %33s", "");
  std::printf("  target %g %s%s\n", target, unit, value <= target ? "  (met)" : "  (missed)");
  std::fflush(stdout);
}

// Clicks the tray icon or presses Escape until the panel is in the wanted state.
bool make_visible(vexolin_test::SniHost& host, pid_t program, bool visible) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (vexolin_test::visible_popup(program).has_value() == visible) return true;
    if (visible)
      host.activate(1500, 1070);
    else
      shell_output("xdotool key Escape");
    vexolin_test::eventually(
        [&] { return vexolin_test::visible_popup(program).has_value() == visible; }, 1s);
  }
  return vexolin_test::visible_popup(program).has_value() == visible;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vexolin-measure <vexolin binary> [seconds per CPU window]\n");
    return 2;
  }
  gdk_init(&argc, &argv);
  const std::chrono::seconds window(argc > 2 ? std::atoi(argv[2]) : 30);
  const char* player_text = std::getenv("VEXOLIN_TONE_PLAYER");
  const pid_t player = player_text ? std::atoi(player_text) : 0;

  vexolin_test::SniHost host;
  vexolin_test::Program program(argv[1]);
  if (!host.wait_for_item()) return 1;
  std::this_thread::sleep_for(3s);  // start-up settles

  // Clicking the tray icon until the default card is painted (the panel sits at 1212, 795
  // for a click at (1500, 1070) on this 1920 × 1080 screen).
  std::vector<double> paint;
  for (int round = 0; round < 5; ++round) {
    if (!make_visible(host, program.pid(), false)) return 1;
    std::this_thread::sleep_for(300ms);
    const auto clicked = Clock::now();
    host.activate(1500, 1070);
    while (green_at(1212 + 60, 795 + 20) < 200 && Clock::now() - clicked < 5s)
      std::this_thread::sleep_for(200us);
    paint.push_back(std::chrono::duration<double, std::milli>(Clock::now() - clicked).count());
    std::this_thread::sleep_for(500ms);
  }
  if (!make_visible(host, program.pid(), false)) return 1;
  report("tray click to painted panel, median of 5", median(paint), "ms", 0, 30);

  const double player_cpu = player ? cpu_percent(player, window) : 0;
  report("CPU, panel hidden, tone playing", cpu_percent(program.pid(), window), "%", player_cpu,
         0.3);
  if (!make_visible(host, program.pid(), true)) return 1;
  std::this_thread::sleep_for(1s);
  report("CPU, panel shown, tone playing", cpu_percent(program.pid(), window), "%", player_cpu, 3);
  report("PSS of all our processes, panel shown", pss_megabytes(with_descendants(program.pid())),
         "MB", player ? pss_megabytes({player}) : 0, 120);

  // A card click until the server's default changes, and until our capture stream runs on it.
  if (!make_visible(host, program.pid(), true)) return 1;
  std::this_thread::sleep_for(300ms);
  const std::string capture_check =
      "i=$(pactl list short sources | awk '$2==\"hdmi.monitor\"{print $1}'); "
      "pactl list short source-outputs | awk -v i=$i '$2==i' | wc -l";
  shell_output("xdotool mousemove 1412 935");
  // The clock starts once the click has been delivered; each check of the server is a pactl
  // call of a few milliseconds, which bounds the resolution.
  shell_output("xdotool click 1");
  const auto clicked = Clock::now();
  double to_default = -1, to_capture = -1;
  while (Clock::now() - clicked < 5s && to_default < 0)
    if (shell_output("pactl get-default-sink").rfind("hdmi", 0) == 0)
      to_default = std::chrono::duration<double, std::milli>(Clock::now() - clicked).count();
  while (Clock::now() - clicked < 5s && to_capture < 0)
    if (shell_output(capture_check).rfind("0", 0) != 0)
      to_capture = std::chrono::duration<double, std::milli>(Clock::now() - clicked).count();
  report("card click to the server's new default", to_default, "ms", 0, 20);
  report("card click to capture on the new output", to_capture, "ms", 0, 200);

  if (player) kill(player, SIGTERM);
  std::this_thread::sleep_for(10s);  // bars and caps fall back to the floor
  const int before = host.new_icon_signals();
  std::this_thread::sleep_for(10s);
  report("tray picture updates per second in silence", (host.new_icon_signals() - before) / 10.0,
         "/s", 0, 0);
  return 0;
}
