/*
 * Runs tasks on detached threads, started when no idle one is free and ended after 30 idle
 * seconds.
 */
#include "platform/work_pool.hpp"

#include <chrono>
#include <thread>

namespace vexolin_lib::platform {

void WorkPool::submit(std::function<void()> task) {
  std::unique_lock<std::mutex> held(mutex_);
  queue_.push_back(std::move(task));
  // Tasks queued earlier each claim an idle thread: with two idle and two queued before this one,
  // 2 > 2 fails and a thread is started.
  if (idle_ > static_cast<int>(queue_.size()) - 1) {
    ready_.notify_one();
    return;
  }
  held.unlock();
  std::thread([this] { work(); }).detach();
}

void WorkPool::work() {
  std::unique_lock<std::mutex> held(mutex_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      const bool woken =
          ready_.wait_for(held, std::chrono::seconds(30), [this] { return !queue_.empty(); });
      --idle_;
      if (!woken) return;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    held.unlock();
    // Runs unlocked, so tasks can submit more.
    task();
    held.lock();
  }
}

}  // namespace vexolin_lib::platform
