#include "base/work_pool.hpp"

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace vexolin_lib::platform {

void WorkPool::submit(std::function<void()> task) {
  std::unique_lock<std::mutex> held(mutex_);
  queue_.push_back(std::move(task));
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
    task();
    held.lock();
  }
}

Status WorkPool::run_and_wait(std::function<void()> work) {
  auto done = std::make_shared<std::promise<std::string>>();
  auto finished = done->get_future();
  submit([done, work = std::move(work)] {
    try {
      work();
      done->set_value({});
    } catch (const std::exception& failure) {
      done->set_value(std::string("the blocking task failed: ") + failure.what());
    } catch (...) {
      done->set_value("the blocking task failed");
    }
  });
  std::string failure = finished.get();
  if (!failure.empty()) return err(failure);
  return {};
}

}  // namespace vexolin_lib::platform
