#pragma once
// The vexolin program under test, started as a child process, and the X windows it shows.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_helpers.hpp"

namespace vexolin_test {

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowGeometry&) const = default;
};

class Program {
 public:
  // Starts `binary` with extra environment entries ("NAME=value", or "NAME" to unset one).
  // `error_file`, when given, takes the program's standard error.
  explicit Program(const std::string& binary, std::vector<std::string> environment = {},
                   const std::string& error_file = {});
  ~Program();
  pid_t pid() const { return pid_; }
  // The exit status once the process has ended within `limit`; nothing while it runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  bool running();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Where an X window is on the screen and its size, in the screen's pixels.
WindowGeometry window_geometry(const std::string& id);
// The popup window of a process when it is mapped (visible), with its geometry.
std::optional<WindowGeometry> visible_popup(pid_t pid);
// Whether that popup has the keyboard focus.
bool popup_has_focus(pid_t pid);

}  // namespace vexolin_test
