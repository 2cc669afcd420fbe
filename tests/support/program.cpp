/*
 * Runs a program as a child of the test with an edited environment, follows its end, and finds its
 * popup by asking xdotool. The constructor spawns it through setpriv; wait_exit and running then
 * poll the same pid and keep the exit status once it has been collected, which the destructor
 * consults before it kills. The window functions keep no state: each call runs xdotool again, so
 * two calls may see different windows.
 */
#include "program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <thread>

extern char** environ;

namespace vexolin_test {

Program::Program(const std::string& binary, std::vector<std::string> environment,
                 const std::string& error_file) {
  std::vector<std::string> env;
  // An extra entry replaces the inherited one of the same name.
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    // Names are compared up to '=': an extra "HOME" and an extra "HOME=/x" both drop an inherited
    // "HOME=/root".
    for (const auto& extra : environment) replaced = replaced || name_of(extra) == name_of(entry);
    if (!replaced) env.push_back(std::move(entry));
  }
  // An entry without '=' only takes the inherited one away.
  for (auto& extra : environment)
    if (extra.find('=') != std::string::npos) env.push_back(std::move(extra));
  // envp points into the strings of env, so env must be complete by now and stay unchanged until
  // the spawn.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The program ends with the test process however that ends (see the servers' spawn).
  std::string path = binary;
  std::string launcher = "/usr/bin/setpriv", option = "--pdeathsig", signal = "KILL", end = "--";
  char* argv[] = {launcher.data(), option.data(), signal.data(), end.data(), path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!error_file.empty())
    posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  // setpriv replaces itself with the program, so pid_ is the program's own. A binary that setpriv
  // cannot run still gives a pid here and shows up later as setpriv's exit status.
  if (posix_spawn(&pid_, launcher.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Program::~Program() {
  // Once the status has been collected the system may give the pid to another process, so it must
  // not be signalled then.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> Program::wait_exit(std::chrono::milliseconds limit) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // An end by signal reads as in a shell: SIGKILL (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    // The limit is checked after the poll, so a limit of 0 still looks once, as running() needs.
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool Program::running() {
  return !wait_exit(std::chrono::milliseconds(0));
}

WindowGeometry window_geometry(const std::string& id) {
  std::istringstream fields(
      shell_output("xdotool getwindowgeometry --shell " + id + " 2>/dev/null"));
  WindowGeometry geometry;
  for (std::string line; std::getline(fields, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const int value = std::atoi(line.c_str() + equals + 1);
    if (key == "X") geometry.x = value;
    if (key == "Y") geometry.y = value;
    if (key == "WIDTH") geometry.width = value;
    if (key == "HEIGHT") geometry.height = value;
  }
  return geometry;
}

namespace {

// The X window id of the process's visible popup, with its geometry.
std::optional<std::pair<std::string, WindowGeometry>> find_popup(pid_t pid) {
  std::istringstream ids(
      shell_output("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
  for (std::string id; ids >> id;) {
    // A window that went away since the search has no geometry to read and stays 0x0, so the size
    // test drops it.
    const WindowGeometry geometry = window_geometry(id);
    // The popup is the one large window; a tray icon window is small.
    if (geometry.width >= 100 && geometry.height >= 60) return std::make_pair(id, geometry);
  }
  return std::nullopt;
}

}  // namespace

std::optional<WindowGeometry> visible_popup(pid_t pid) {
  auto popup = find_popup(pid);
  if (!popup) return std::nullopt;
  return popup->second;
}

bool popup_has_focus(pid_t pid) {
  auto popup = find_popup(pid);
  if (!popup) return false;
  // Both xdotool commands print ids in decimal, so they compare as text once the line end is gone.
  std::string focused = shell_output("xdotool getwindowfocus 2>/dev/null");
  while (!focused.empty() && (focused.back() == '\n' || focused.back() == ' ')) focused.pop_back();
  return focused == popup->first;
}

}  // namespace vexolin_test
