/*
 * Counts changes under one mutex so a thread can sleep until the count moves. A caller takes
 * count() before reading what the changes concern and passes it to wait(), so a notify() in
 * between ends the wait at once.
 */
#include "base/change_signal.hpp"

#include <algorithm>

#include "base/stoppable_sleep.hpp"

namespace vexolin_lib {

void ChangeSignal::notify() {
  std::lock_guard<std::mutex> held(mutex_);
  ++count_;
  changed_.notify_all();
}

std::uint64_t ChangeSignal::count() {
  std::lock_guard<std::mutex> held(mutex_);
  return count_;
}

int ChangeSignal::waiting() {
  std::lock_guard<std::mutex> held(mutex_);
  return waiting_;
}

bool ChangeSignal::wait(std::uint64_t seen, std::chrono::milliseconds limit,
                        const std::stop_token& stop) {
  std::unique_lock<std::mutex> held(mutex_);
  ++waiting_;
  // Declared after the lock, so destroyed before the lock is released.
  struct Counted {
    int& waiting;
    ~Counted() { --waiting; }  // under the lock: every return below holds it
  } counted{waiting_};
  const auto changed = [&] { return count_ != seen; };
  if (!stop.stop_possible()) return changed_.wait_for(held, limit, changed);
  // Looks for a stop now and then rather than through a stop callback (stoppable_sleep.hpp).
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // A change that came along with the stop is still reported.
    if (stop.stop_requested()) return changed();
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return changed();
    // Sleeps at most one check period, so a stop without a notify() is still noticed.
    if (changed_.wait_for(held, std::min<std::chrono::nanoseconds>(left, kStopCheckPeriod),
                          changed))
      return true;
  }
}

}  // namespace vexolin_lib
