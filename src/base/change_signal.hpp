#pragma once
// A count of changes that a thread can wait on: the audio stack's change notifications, the
// spectrum's new levels.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace vexolin_lib {

class ChangeSignal {
 public:
  void notify();
  std::uint64_t count();
  // Waits until the count is no longer `seen`, at most `limit`; whether it changed.
  bool wait(std::uint64_t seen, std::chrono::milliseconds limit, const std::stop_token& stop);
  // How many threads wait for a change now: a loop at rest is one of them.
  int waiting();

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::uint64_t count_ = 0;
  int waiting_ = 0;
};

}  // namespace vexolin_lib
