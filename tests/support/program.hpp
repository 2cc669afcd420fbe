#pragma once
// The vexolin program under test, started as a child process, and the X windows it shows.

#include <sys/types.h>

#include <chrono>
#include <thread>
#include <optional>
#include <string>
#include <vector>

namespace vexolin_test {

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowGeometry&) const = default;
};

class Program {
 public:
  // Starts `binary` with extra environment entries ("NAME=value").
  explicit Program(const std::string& binary, std::vector<std::string> environment = {});
  ~Program();
  pid_t pid() const { return pid_; }
  // The exit status once the process has ended within `limit`; nothing while it runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  bool running();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a shell command; its standard output.
std::string shell_output(const std::string& command);

// The popup window of a process when it is mapped (visible), with its geometry.
std::optional<WindowGeometry> visible_popup(pid_t pid);

// Waits until `predicate` holds or the limit passes.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace vexolin_test
