#pragma once
// A pool that grows with its work: a task starts at once on an idle worker or a new one, so any
// number of commands can be in progress together; workers idle for a while leave, and all of
// them once the pool is gone (a task still running finishes first). Nothing is thrown out of it:
// a task that throws, or one no thread could be had for, is dropped work.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "base/result.hpp"

namespace vexolin_lib {

class WorkPool {
 public:
  WorkPool() = default;
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;
  void submit(std::function<void()> task);
  // Runs the work on a worker and waits for it: the shells' blocking-work pool. An error
  // describes work that ended by throwing.
  Status run_and_wait(std::function<void()> work);

 private:
  // Shared with the workers, which may outlive the pool: the last of them lets go of it.
  struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> tasks;
    int idle = 0;
    int workers = 0;  // started and not yet gone
    bool closed = false;
  };
  static void work(const std::shared_ptr<Queue>& queue);
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

}  // namespace vexolin_lib
