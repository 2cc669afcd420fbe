#pragma once
// A pool that grows with its work: a task starts at once on an idle worker or a new one, so any
// number of commands can be in progress together; workers idle for a while leave.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "base/result.hpp"

namespace vexolin_lib::platform {

class WorkPool {
 public:
  void submit(std::function<void()> task);
  // Runs the work on a worker and waits for it: the shells' blocking-work pool. An error
  // describes work that ended by throwing.
  Status run_and_wait(std::function<void()> work);

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  int idle_ = 0;
};

}  // namespace vexolin_lib::platform
