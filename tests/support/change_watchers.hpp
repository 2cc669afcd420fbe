#pragma once
// The watches of a simulated stack, told of every change as the stack's own thread would tell
// them; a watch ends when it is destroyed.

#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio_system.hpp"

namespace vexolin_test {

class ChangeWatchers : public std::enable_shared_from_this<ChangeWatchers> {
 public:
  static std::shared_ptr<ChangeWatchers> create();
  std::unique_ptr<vexolin_lib::platform::OutputWatch> watch(
      vexolin_lib::platform::OutputChangeHandler handler);
  void announce(vexolin_lib::platform::OutputChange change);
  int live();
  void end(const std::shared_ptr<vexolin_lib::platform::OutputChangeHandler>& handler);

 private:
  ChangeWatchers() = default;
  std::mutex mutex_;
  std::vector<std::shared_ptr<vexolin_lib::platform::OutputChangeHandler>> handlers_;
};

}  // namespace vexolin_test
