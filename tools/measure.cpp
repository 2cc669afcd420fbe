// Measures the running program the way its users meet it, inside a private desktop and
// PulseAudio session with a tone playing (bench/measure-program sets that up):
//   vexolin-measure <vexolin binary> [seconds per CPU window]
// CPU figures are ratios to the floor of a design that wakes 100 times a second, measured in
// the same run: a process that does nothing but that, and the least a meter of the program's
// rhythm costs (bench/minimal_meter.cpp, beside the program's binary), with the same host
// reading its every picture. Last, on sound servers of its own (PulseAudio, then PipeWire),
// what the server, the player and the tray host pay for the hidden meter during a tone, and
// for the minimal meter in the same rounds. Each process's share goes to standard error; the
// figures, one a line, to standard output.

#include <gdk/gdk.h>
#include <signal.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program.hpp"
#include "pulse_server.hpp"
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

// Calls `visit(tid, folder)` for each thread of a process, with the thread's /proc folder.
template <class Visit>
void for_each_thread(pid_t pid, Visit visit) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    visit(static_cast<pid_t>(std::atoi(entry->d_name)), tasks + "/" + entry->d_name);
  }
  closedir(dir);
}

// Run time of each thread of a process, in seconds from the scheduler: the clock-tick counts
// in /proc/<pid>/stat are too coarse for a process that runs a few milliseconds a second.
std::map<pid_t, double> thread_seconds(pid_t pid) {
  std::map<pid_t, double> threads;
  for_each_thread(pid, [&](pid_t tid, const std::string& folder) {
    std::ifstream schedstat(folder + "/schedstat");
    double nanoseconds = 0;
    if (schedstat >> nanoseconds) threads[tid] = nanoseconds / 1e9;
  });
  return threads;
}

// What the processes' threads ran since `before` (threads that ended meanwhile are lost).
double seconds_since(const std::vector<pid_t>& pids, const std::map<pid_t, double>& before) {
  double seconds = 0;
  for (pid_t pid : pids)
    for (const auto& [tid, now] : thread_seconds(pid)) {
      const auto earlier = before.find(tid);
      seconds += now - (earlier == before.end() ? 0.0 : earlier->second);
    }
  return seconds;
}

std::map<pid_t, double> snapshot(const std::vector<pid_t>& pids) {
  std::map<pid_t, double> all;
  for (pid_t pid : pids) all.merge(thread_seconds(pid));
  return all;
}

double cpu_seconds(const std::vector<pid_t>& pids) {
  return seconds_since(pids, {});
}

// The run time of the tray host (this process) and of the session's bus daemon.
double host_and_bus_seconds(pid_t bus) {
  return cpu_seconds({getpid(), bus});
}

// Where the host's and the bus's time went over a window, by thread, per picture read: the
// two meters' shares compared.
void print_host_split(const char* item, const std::map<pid_t, double>& host_before,
                      double bus_before, pid_t bus, double reads_per_second,
                      std::chrono::seconds window) {
  const double seconds = static_cast<double>(window.count());
  const double bus_percent = (cpu_seconds({bus}) - bus_before) / seconds * 100.0;
  std::fprintf(stderr, "%s: %.1f pictures read a second; bus %.3f %%", item, reads_per_second,
               bus_percent);
  for (const auto& [tid, now] : thread_seconds(getpid())) {
    const auto earlier = host_before.find(tid);
    const double percent =
        (now - (earlier == host_before.end() ? 0.0 : earlier->second)) / seconds * 100.0;
    if (percent >= 0.005)
      std::fprintf(stderr, ", host thread %d %.3f %%", static_cast<int>(tid), percent);
  }
  std::fprintf(stderr, "\n");
}

// All of the processes' proportional set size, or only its anonymous and shared-memory part
// (which holds still while library pages come and go).
double pss_megabytes(const std::vector<pid_t>& pids, bool stable_part_only = false) {
  double kilobytes = 0;
  for (pid_t pid : pids) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      const bool whole = line.rfind("Pss:", 0) == 0;
      const bool stable = line.rfind("Pss_Anon:", 0) == 0 || line.rfind("Pss_Shmem:", 0) == 0;
      if (stable_part_only ? stable : whole)
        kilobytes += std::stod(line.substr(line.find(':') + 1));
    }
  }
  return kilobytes / 1024.0;
}

std::string command_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Context switches of each thread of a process, voluntary or not: each is a wake-up (or a
// preemption) of that thread.
std::map<pid_t, long> thread_switches(pid_t pid) {
  std::map<pid_t, long> threads;
  for_each_thread(pid, [&](pid_t tid, const std::string& folder) {
    std::ifstream status(folder + "/status");
    long switches = 0;
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        switches += std::atol(line.substr(line.find(':') + 1).c_str());
    threads[tid] = switches;
  });
  return threads;
}

// Wake-ups a second of the last window cpu_percent measured.
double g_last_wakeups_per_second = 0;

// Percent of one core used by the processes over `window`; each process's share goes to
// standard error.
double cpu_percent(pid_t root, std::chrono::seconds window) {
  const auto family = with_descendants(root);
  std::vector<std::map<pid_t, double>> before;
  for (pid_t pid : family) before.push_back(snapshot({pid}));
  std::vector<std::map<pid_t, long>> switches_before;
  for (pid_t pid : family) switches_before.push_back(thread_switches(pid));
  std::this_thread::sleep_for(window);
  // Threads that ended meanwhile are lost; a thread that began counts whole.
  long wakeups = 0;
  for (std::size_t i = 0; i < family.size(); ++i)
    for (const auto& [tid, now] : thread_switches(family[i])) {
      const auto earlier = switches_before[i].find(tid);
      const long woke = now - (earlier == switches_before[i].end() ? 0 : earlier->second);
      wakeups += woke;
      if (woke >= window.count())
        std::fprintf(stderr, "      thread %-7d %-14s %6.1f wake-ups/s\n", tid,
                     command_name(tid).c_str(),
                     static_cast<double>(woke) / static_cast<double>(window.count()));
    }
  g_last_wakeups_per_second = static_cast<double>(wakeups) / static_cast<double>(window.count());
  double total = 0;
  for (std::size_t i = 0; i < family.size(); ++i) {
    const double share =
        seconds_since({family[i]}, before[i]) / static_cast<double>(window.count()) * 100.0;
    std::fprintf(stderr, "    %-20s %6.2f %%\n", command_name(family[i]).c_str(), share);
    // The busiest threads of a process, named by their thread id.
    for (const auto& [tid, now] : thread_seconds(family[i])) {
      const auto earlier = before[i].find(tid);
      const double thread_share = (now - (earlier == before[i].end() ? 0.0 : earlier->second)) /
                                  static_cast<double>(window.count()) * 100.0;
      if (thread_share >= 0.05)
        std::fprintf(stderr, "      thread %-7d %-14s %6.2f %%\n", tid, command_name(tid).c_str(),
                     thread_share);
    }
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

void print(const char* name, double value) {
  std::printf("%s: %.2f\n", name, value);
  std::fflush(stdout);
}

void print_ratio(const char* name, double value, double floor) {
  std::printf("ratio %s: %.2f\n", name, floor > 0 ? value / floor : 0.0);
  std::fflush(stdout);
}

// With VEXOLIN_MEASURE_PROFILE=<file>, the hidden pink-noise window is also sampled with perf:
// call graphs of every thread of the program and WebKit's processes, written to that file (read it
// with `perf report -i <file>`). Sampling costs the threads it samples, so that window's own
// figures then read high. The recorder's pid, or 0 when none was asked for or it did not start.
pid_t start_profile(pid_t program, std::chrono::seconds window) {
  const char* file = std::getenv("VEXOLIN_MEASURE_PROFILE");
  if (!file || !*file) return 0;
  // The program and WebKit's processes only: perf records nothing when one of its processes
  // has ended before it starts, as a passing helper may have.
  std::string pids;
  for (pid_t pid : with_descendants(program))
    if (pid == program || command_name(pid).rfind("WebKit", 0) == 0)
      pids += (pids.empty() ? "" : ",") + std::to_string(pid);
  const std::string seconds = std::to_string(window.count());
  const pid_t recorder = fork();
  if (recorder == 0) {
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    execlp("perf", "perf", "record", "-F", "10000", "--call-graph", "dwarf,16384", "-o", file, "-p",
           pids.c_str(), "--", "sleep", seconds.c_str(), nullptr);
    _exit(127);
  }
  return recorder > 0 ? recorder : 0;
}

void end_profile(pid_t recorder) {
  if (recorder > 0) waitpid(recorder, nullptr, 0);
}

// The floor of a design that wakes 100 times a second: a process that only does that.
double sleep_loop_cpu(std::chrono::seconds window) {
  const pid_t child = fork();
  if (child == 0) {
    const timespec period{0, 10'000'000};
    for (;;) nanosleep(&period, nullptr);
  }
  std::this_thread::sleep_for(300ms);
  const double percent = cpu_percent(child, window);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return percent;
}

// Plays a signal on the default output; the player's pid.
pid_t play(const std::string& synth) {
  const std::string pid =
      shell_output("sox -n -r 48000 -c 2 -e float -b 32 -t raw - synth 3600 " + synth +
                   " vol 0.4 2>/dev/null | pacat --playback --raw --format=float32le --rate=48000 "
                   "--channels=2 >/dev/null 2>&1 & echo $!");
  std::this_thread::sleep_for(1s);
  return std::atoi(pid.c_str());
}

void stop_player(pid_t player) {
  if (player > 0) kill(player, SIGTERM);
}

// The daemon of the session's bus, which carries the tray's traffic: found by the socket it
// listens on (the session has other buses, such as the accessibility one).
pid_t session_bus_daemon() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return 0;
  DIR* proc = opendir("/proc");
  pid_t found = 0;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0 || command_name(pid) != "dbus-daemon") continue;
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (line.find(address) != std::string::npos) found = pid;
  }
  closedir(proc);
  return found;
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

// Percent of one core used by each group of processes over the same `window`.
std::vector<double> cpu_percent_of_groups(const std::vector<std::vector<pid_t>>& groups,
                                          std::chrono::seconds window) {
  std::vector<std::map<pid_t, double>> before;
  for (const auto& group : groups) before.push_back(snapshot(group));
  std::this_thread::sleep_for(window);
  std::vector<double> percent;
  for (std::size_t i = 0; i < groups.size(); ++i)
    percent.push_back(seconds_since(groups[i], before[i]) / static_cast<double>(window.count()) *
                      100.0);
  return percent;
}

// The context switches of the processes' threads other than their main threads, by thread.
std::map<pid_t, long> switches_of_side_threads(const std::vector<pid_t>& pids) {
  std::map<pid_t, long> all;
  for (pid_t pid : pids)
    for (const auto& [tid, count] : thread_switches(pid))
      if (tid != pid) all[tid] = count;
  return all;
}

// What the whole system pays for the hidden meter while a tone plays, seen from outside: the
// sound server's processes, the player and the tray host (this process and the bus), in
// windows without the program and with it, alternating, on a server of its own of the kind
// VEXOLIN_AUDIO_SERVER names. The player asks for no latency, as a music player that buffers
// long does not.
void measure_system_tone(const char* kind, const std::string& binary,
                         const std::string& minimal_meter, std::chrono::seconds window,
                         double floor, pid_t bus) {
  setenv("VEXOLIN_AUDIO_SERVER", kind, 1);
  constexpr int kRounds = 3;
  const auto settle = 3s;
  const int seconds = static_cast<int>(3 * kRounds * (window + settle + 5s).count() + 30);
  // The session's own server holds PulseAudio's bus name: this one starts off the bus.
  const std::string session_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  vexolin_test::PulseServer server({{"vx_speakers", "Speakers"}}, "vx_speakers", {},
                                   vexolin_test::SoundTransport::shared_memory);
  setenv("DBUS_SESSION_BUS_ADDRESS", session_bus.c_str(), 1);
  const pid_t player = server.play_tone("vx_speakers", seconds);
  std::this_thread::sleep_for(settle);
  const std::vector<pid_t> host{getpid(), bus};
  enum { kServer, kPlayer, kHost, kProgram };
  std::vector<std::vector<double>> without(3), with(4), with_minimal(4);
  // PipeWire's daemon runs its graph on its one thread beside the main one, its data loop,
  // which wakes once a cycle: the cycles a second, at the sink's 48 kHz, give the quantum the
  // graph ran at.
  std::vector<pid_t> daemon;
  for (pid_t pid : server.processes())
    if (command_name(pid) == "pipewire") daemon.push_back(pid);
  const auto quantum_over = [&](const std::map<pid_t, long>& before) {
    long cycles = 0;
    for (const auto& [tid, count] : switches_of_side_threads(daemon))
      cycles += count - (before.contains(tid) ? before.at(tid) : 0);
    return cycles > 0 ? 48000.0 * static_cast<double>(window.count()) / static_cast<double>(cycles)
                      : -1.0;
  };
  std::vector<double> quantum_without, quantum_with;
  // A window with `meter` running, its shares added to `shares` and, when asked, the graph's
  // quantum to `quantum`.
  const auto measure_beside = [&](const std::string& meter,
                                  std::vector<std::vector<double>>& shares,
                                  std::vector<double>* quantum) {
    {
      vexolin_test::Program running(meter);
      std::this_thread::sleep_for(settle);
      const auto cycles_before = switches_of_side_threads(daemon);
      const auto beside = cpu_percent_of_groups(
          {server.processes(), {player}, host, with_descendants(running.pid())}, window);
      if (quantum) quantum->push_back(quantum_over(cycles_before));
      for (int i = 0; i < 4; ++i) shares[i].push_back(beside[i]);
    }
    std::this_thread::sleep_for(settle);
  };
  for (int round = 0; round < kRounds; ++round) {
    const auto cycles_before = switches_of_side_threads(daemon);
    const auto alone = cpu_percent_of_groups({server.processes(), {player}, host}, window);
    quantum_without.push_back(quantum_over(cycles_before));
    for (int i = 0; i < 3; ++i) without[i].push_back(alone[i]);
    measure_beside(binary, with, &quantum_with);
    measure_beside(minimal_meter, with_minimal, nullptr);
  }
  // What a group pays beside a meter, over what it pays without one.
  const auto delta = [&](const std::vector<std::vector<double>>& shares, int group) {
    return median(shares[group]) - median(without[group]);
  };
  const double server_delta = delta(with, kServer);
  const double player_delta = delta(with, kPlayer);
  const double host_delta = delta(with, kHost);
  const double ours = median(with[kProgram]);
  std::fprintf(stderr,
               "%s, hidden, tone (medians of %d windows each, %% of a core): server %.2f -> %.2f, "
               "player %.2f -> %.2f, tray host and bus %.2f -> %.2f, program %.2f\n",
               kind, kRounds, median(without[kServer]), median(with[kServer]),
               median(without[kPlayer]), median(with[kPlayer]), median(without[kHost]),
               median(with[kHost]), ours);
  std::printf("server-delta-percent %s: %.2f\n", kind, server_delta);
  std::printf("player-delta-percent %s: %.2f\n", kind, player_delta);
  std::printf("host-delta-percent %s: %.2f\n", kind, host_delta);
  const double system = server_delta + player_delta + host_delta + ours;
  // The same for the least meter of the program's rhythm, in the same rounds.
  const double minimal_system = delta(with_minimal, kServer) + delta(with_minimal, kPlayer) +
                                delta(with_minimal, kHost) + median(with_minimal[kProgram]);
  std::fprintf(stderr,
               "%s, the minimal meter hidden, tone: server -> %.2f, player -> %.2f, tray host "
               "and bus -> %.2f, meter %.2f\n",
               kind, median(with_minimal[kServer]), median(with_minimal[kPlayer]),
               median(with_minimal[kHost]), median(with_minimal[kProgram]));
  std::printf("ratio system-tone/floor %s: %.2f\n", kind, floor > 0 ? system / floor : 0.0);
  std::printf("ratio system-tone/minimal-meter %s: %.2f\n", kind,
              minimal_system > 0 ? system / minimal_system : 0.0);
  if (server.is_pipewire())
    std::printf("graph-quantum %s: %.0f without, %.0f with\n", kind, median(quantum_without),
                median(quantum_with));
  std::fflush(stdout);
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
  pid_t tone = player_text ? std::atoi(player_text) : 0;

  std::fprintf(stderr, "floor (a bare 100 Hz sleep loop):\n");
  const double floor = sleep_loop_cpu(window);
  std::fprintf(stderr, "the tone's player:\n");
  const double player_cpu = tone ? cpu_percent(tone, window) : 0;

  const pid_t bus = session_bus_daemon();
  if (!bus) {
    std::fprintf(stderr, "no daemon of the session's bus (DBUS_SESSION_BUS_ADDRESS)\n");
    return 1;
  }
  vexolin_test::SniHost host;
  // Every desktop's host reads each new picture: so does this one, and it pays for the reads
  // under "host".
  host.read_every_picture();
  std::optional<vexolin_test::Program> running(std::in_place, argv[1]);
  vexolin_test::Program& program = *running;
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

  std::fprintf(stderr, "hidden, tone:\n");
  const double hidden_tone = cpu_percent(program.pid(), window);
  const double hidden_tone_wakeups = g_last_wakeups_per_second;
  if (!make_visible(host, program.pid(), true)) return 1;
  std::this_thread::sleep_for(1s);
  std::fprintf(stderr, "shown, tone:\n");
  const double shown_tone = cpu_percent(program.pid(), window);
  const double shown_tone_wakeups = g_last_wakeups_per_second;
  const auto family = with_descendants(program.pid());
  const double pss = pss_megabytes(family);
  const double pss_stable = pss_megabytes(family, true);

  // A card click until the server's default changes. The clock starts once the click has
  // been delivered; each check of the server is a pactl call of a few milliseconds, which
  // bounds the resolution.
  shell_output("xdotool mousemove 1412 935");
  shell_output("xdotool click 1");
  const auto clicked = Clock::now();
  double switched = -1;
  while (Clock::now() - clicked < 5s && switched < 0)
    if (shell_output("pactl get-default-sink").rfind("hdmi", 0) == 0)
      switched = std::chrono::duration<double, std::milli>(Clock::now() - clicked).count();
  if (!make_visible(host, program.pid(), false)) return 1;

  // Music-like sound: pink noise moves every bar all the time.
  stop_player(tone);
  const pid_t noise = play("pinknoise");
  const double host_before = host_and_bus_seconds(bus);
  const double bus_before = cpu_seconds({bus});
  const auto host_threads_before = thread_seconds(getpid());
  const int reads_before = host.pictures_read();
  std::fprintf(stderr, "hidden, pink noise:\n");
  const pid_t profile = start_profile(program.pid(), window);
  const double hidden_noise = cpu_percent(program.pid(), window);
  end_profile(profile);
  const double hidden_noise_wakeups = g_last_wakeups_per_second;
  const double reads_in_noise =
      (host.pictures_read() - reads_before) / static_cast<double>(window.count());
  const double host_cpu =
      (host_and_bus_seconds(bus) - host_before) / static_cast<double>(window.count()) * 100.0;
  print_host_split("the program", host_threads_before, bus_before, bus, reads_in_noise, window);
  stop_player(noise);
  std::this_thread::sleep_for(5s);  // bars and caps fall back to the floor
  const int pictures_before = host.new_icon_signals();
  std::fprintf(stderr, "hidden, silence:\n");
  const double hidden_silence = cpu_percent(program.pid(), window);
  const double hidden_silence_wakeups = g_last_wakeups_per_second;
  const double pictures_in_silence =
      (host.new_icon_signals() - pictures_before) / static_cast<double>(window.count());

  // As desktops run it: the server suspends an output a second after its last sound.
  const std::string suspender =
      shell_output("pactl load-module module-suspend-on-idle timeout=1 2>/dev/null");
  std::this_thread::sleep_for(4s);
  std::fprintf(stderr, "hidden, idle (outputs suspended):\n");
  const double hidden_idle = cpu_percent(program.pid(), window);
  const double hidden_idle_wakeups = g_last_wakeups_per_second;
  if (std::atoi(suspender.c_str()) > 0)
    shell_output("pactl unload-module " + std::to_string(std::atoi(suspender.c_str())));

  std::fprintf(stderr, "floor %.2f %%, tone player %.2f %%\n", floor, player_cpu);
  print_ratio("hidden-idle/floor", hidden_idle, floor);
  print_ratio("hidden-silence/floor", hidden_silence, floor);
  print_ratio("hidden-tone/floor", hidden_tone, floor);
  print_ratio("hidden-noise/floor", hidden_noise, floor);
  print_ratio("shown-tone/floor", shown_tone, floor);
  std::printf("wakeups-per-second hidden-idle: %.0f\n", hidden_idle_wakeups);
  std::printf("wakeups-per-second hidden-silence: %.0f\n", hidden_silence_wakeups);
  std::printf("wakeups-per-second hidden-tone: %.0f\n", hidden_tone_wakeups);
  std::printf("wakeups-per-second hidden-noise: %.0f\n", hidden_noise_wakeups);
  std::printf("wakeups-per-second shown-tone: %.0f\n", shown_tone_wakeups);
  print("click-to-panel-ms", median(paint));
  print("switch-ms", switched);
  print("pss-mb", pss);
  print("pss-stable-mb", pss_stable);
  print("host-noise-cpu", host_cpu);
  print("pictures-read-per-second hidden-noise", reads_in_noise);
  print("pictures-per-second-in-silence", pictures_in_silence);

  running.reset();

  // The least a meter of the program's rhythm costs, its every picture read by the same host,
  // in the same pink noise: the program's own share beside it.
  const std::string binary = argv[1];
  const std::string minimal_meter =
      binary.substr(0, binary.rfind('/') + 1) + "vexolin-minimal-meter";
  {
    const pid_t minimal_noise_player = play("pinknoise");
    vexolin_test::Program meter(minimal_meter);
    const int reads_at_start = host.pictures_read();
    if (!vexolin_test::eventually([&] { return host.pictures_read() > reads_at_start + 20; },
                                  10s)) {
      std::fprintf(stderr, "the host read no picture of the minimal meter\n");
      return 1;
    }
    const double host_at_start = host_and_bus_seconds(bus);
    const double bus_at_start = cpu_seconds({bus});
    const auto host_threads_at_start = thread_seconds(getpid());
    const int meter_reads_at_start = host.pictures_read();
    std::fprintf(stderr, "the minimal meter, pink noise:\n");
    const double minimal_noise = cpu_percent(meter.pid(), window);
    print_host_split(
        "the minimal meter", host_threads_at_start, bus_at_start, bus,
        (host.pictures_read() - meter_reads_at_start) / static_cast<double>(window.count()),
        window);
    const double minimal_host =
        (host_and_bus_seconds(bus) - host_at_start) / static_cast<double>(window.count()) * 100.0;
    stop_player(minimal_noise_player);
    std::fprintf(stderr, "the minimal meter %.2f %%, its host and bus %.2f %%\n", minimal_noise,
                 minimal_host);
    print_ratio("hidden-noise/minimal-meter", hidden_noise + host_cpu,
                minimal_noise + minimal_host);
  }

  for (const char* kind : {"pulseaudio", "pipewire"})
    measure_system_tone(kind, binary, minimal_meter, window, floor, bus);
  return 0;
}
