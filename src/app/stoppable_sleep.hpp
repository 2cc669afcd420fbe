#pragma once
// The background loops run for the life of the process; tests stop them through a stop token.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace vexolin_lib {

// Sleeps for `duration`; false when a stop was requested before or during the sleep.
inline bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::nanoseconds duration) {
  if (!stop.stop_possible()) {
    std::this_thread::sleep_for(duration);
    return true;
  }
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock<std::mutex> held(mutex);
  wake.wait_for(held, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace vexolin_lib
