#pragma once
// The pause before trying again to reach something that keeps failing: short at first, doubling
// with each failure in a row up to a cap, and short again once a try has held for a while.

#include <algorithm>
#include <chrono>

namespace vexolin_lib {

class Backoff {
 public:
  Backoff(std::chrono::milliseconds first, std::chrono::milliseconds most,
          std::chrono::milliseconds held_long_enough)
      : first_(first), most_(most), held_long_enough_(held_long_enough), next_(first) {}

  // The pause after a try that ended (failed at once, or lost after `held`).
  std::chrono::milliseconds after(std::chrono::milliseconds held = {}) {
    if (held >= held_long_enough_) next_ = first_;
    const auto pause = next_;
    next_ = std::min(next_ * 2, most_);
    return pause;
  }

 private:
  std::chrono::milliseconds first_;
  std::chrono::milliseconds most_;
  std::chrono::milliseconds held_long_enough_;
  std::chrono::milliseconds next_;
};

}  // namespace vexolin_lib
