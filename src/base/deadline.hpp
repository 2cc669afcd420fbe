#pragma once
// Blocking work with a deadline: the work runs on a new detached thread that sends its one
// result on a one-shot channel; the caller waits at most the deadline and never looks at a
// late result.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/detached_thread.hpp"
#include "base/result.hpp"

namespace vexolin_lib {

struct DeadlineMiss {
  enum class Reason { timed_out, no_worker } reason = Reason::timed_out;
  std::string detail;  // why the worker could not be started
};

template <class T>
Result<T, DeadlineMiss> run_with_deadline(std::function<T()> work,
                                          std::chrono::milliseconds deadline) {
  struct Channel {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool closed = false;  // the worker ended, with or without a value
  };
  auto channel = std::make_shared<Channel>();
  auto started = start_detached([channel, work = std::move(work)] {
    std::optional<T> value;
    try {
      value.emplace(work());
    } catch (...) {
      // A worker that fails sends nothing; the caller sees a missed deadline.
    }
    std::lock_guard<std::mutex> held(channel->mutex);
    channel->value = std::move(value);
    channel->closed = true;
    channel->ready.notify_all();
  });
  if (!started) return err(DeadlineMiss{DeadlineMiss::Reason::no_worker, started.error()});

  std::unique_lock<std::mutex> held(channel->mutex);
  channel->ready.wait_for(held, deadline, [&] { return channel->closed; });
  if (!channel->value) return err(DeadlineMiss{DeadlineMiss::Reason::timed_out, {}});
  return std::move(*channel->value);
}

}  // namespace vexolin_lib
