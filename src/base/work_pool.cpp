#include "base/work_pool.hpp"

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace vexolin_lib {

// Waits for no worker; tasks still queued are run before the workers leave.
WorkPool::~WorkPool() {
  std::lock_guard<std::mutex> held(queue_->mutex);
  queue_->closed = true;
  queue_->ready.notify_all();
}

void WorkPool::submit(std::function<void()> task) {
  std::unique_lock<std::mutex> held(queue_->mutex);
  queue_->tasks.push_back(std::move(task));
  if (queue_->idle > static_cast<int>(queue_->tasks.size()) - 1) {
    queue_->ready.notify_one();
    return;
  }
  ++queue_->workers;
  held.unlock();
  try {
    std::thread([queue = queue_] { work(queue); }).detach();
  } catch (const std::system_error&) {
    // No new thread (the system has none to give): the workers there are take the task in
    // turn; with none at all it is dropped, and what it holds answers for it as dropped work.
    std::function<void()> dropped;
    held.lock();
    if (--queue_->workers == 0 && !queue_->tasks.empty()) {
      dropped = std::move(queue_->tasks.back());
      queue_->tasks.pop_back();
    }
    held.unlock();
  }
}

void WorkPool::work(const std::shared_ptr<Queue>& queue) {
  std::unique_lock<std::mutex> held(queue->mutex);
  for (;;) {
    if (queue->tasks.empty()) {
      if (queue->closed) {
        --queue->workers;
        return;
      }
      ++queue->idle;
      const bool woken = queue->ready.wait_for(
          held, std::chrono::seconds(30), [&] { return !queue->tasks.empty() || queue->closed; });
      --queue->idle;
      if (!woken || queue->tasks.empty()) {
        --queue->workers;
        return;
      }
    }
    auto task = std::move(queue->tasks.front());
    queue->tasks.pop_front();
    held.unlock();
    // A task that throws ends as dropped work; the worker and the program go on.
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // what the task holds goes before the next wait
    held.lock();
  }
}

Status WorkPool::run_and_wait(std::function<void()> work) {
  // An empty string means success, which is why both failure texts have a fixed beginning.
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

}  // namespace vexolin_lib
