#pragma once
// When the meter's levels are owed a decay: one per poll period without sound, counted by the
// clock, so that the fall keeps its pace however late a wait ends. Sound has stopped only once
// no packet came for longer than a packet lasts, with room for one that comes a little late;
// otherwise the levels would dip between two packets longer than the poll period.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace vexolin_lib {

class DecayClock {
 public:
  using Clock = std::chrono::steady_clock;

  DecayClock(Clock::duration poll, Clock::duration packet)
      : poll_(poll), gap_(std::max(poll, packet) + poll / 2) {}

  // Sound was read at `now`.
  void sound(Clock::time_point now) { next_ = now + gap_; }

  // The decays owed at `now`, each counted once.
  std::int64_t take_due(Clock::time_point now) {
    if (now < next_) return 0;
    const std::int64_t due = 1 + (now - next_) / poll_;
    next_ += due * poll_;
    return due;
  }

  // When the next decay is owed: a wait for sound ends then at the latest.
  Clock::time_point next() const { return next_; }

 private:
  Clock::duration poll_;
  Clock::duration gap_;
  Clock::time_point next_{};
};

}  // namespace vexolin_lib
