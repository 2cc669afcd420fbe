#pragma once
// The background loops run for the life of the process; tests stop them through a stop token.

#include <algorithm>
#include <chrono>
#include <stop_token>
#include <thread>

namespace vexolin_lib {

// How often a wait that can be stopped looks for the stop. A stop callback would wake it at
// once, but MinGW's standard library can hang in destroying a callback that runs just as the
// wait ends (seen under Wine as a worker that never ended). Only tests ever stop these waits;
// the program's tokens cannot be stopped and wait in one piece.
inline constexpr std::chrono::milliseconds kStopCheckPeriod{20};

// Sleeps for `duration`; false when a stop was requested before or during the sleep.
inline bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::nanoseconds duration) {
  if (!stop.stop_possible()) {
    std::this_thread::sleep_for(duration);
    return true;
  }
  const auto end = std::chrono::steady_clock::now() + duration;
  for (;;) {
    if (stop.stop_requested()) return false;
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return true;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(left, kStopCheckPeriod));
  }
}

}  // namespace vexolin_lib
