#include "spectrum/decay_clock.hpp"

#include <chrono>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace vexolin_test {
namespace {

using namespace std::chrono_literals;
using vexolin_lib::DecayClock;

// The fall's pace comes from the clock, not from how often the reader wakes: nothing is owed
// while the next packet may still come, then one decay per poll period, all of those a late
// wake slept through, and sound starts the wait afresh.
TEST(DecayClock, OwesOneDecayPerPollPeriodOnceAPacketIsOverdue) {
  struct Step {
    const char* what;
    std::chrono::milliseconds at;
    bool sound;  // sound is read at this moment instead
    std::int64_t due;
  };
  const struct {
    std::chrono::milliseconds packet;
    std::vector<Step> steps;
  } cases[] = {
      {20ms,
       {{"sound", 0ms, true, 0},
        {"between two 20 ms packets", 10ms, false, 0},
        {"a packet a little late", 24ms, false, 0},
        {"a packet and half a poll overdue", 25ms, false, 1},
        {"within the next period", 34ms, false, 0},
        {"the next period", 35ms, false, 1},
        {"a wake 31 ms late", 66ms, false, 3},
        {"sound again", 70ms, true, 0},
        {"the gap starts afresh", 90ms, false, 0},
        {"then the fall", 95ms, false, 1}}},
      {10ms,
       {{"sound", 0ms, true, 0},
        {"the next packet's time", 10ms, false, 0},
        {"overdue", 15ms, false, 1},
        {"a 15.6 ms timer tick", 31ms, false, 1},
        {"the next tick", 46ms, false, 2}}},
  };
  for (const auto& c : cases) {
    DecayClock clock(10ms, c.packet);
    const DecayClock::Clock::time_point start{1h};
    for (const Step& step : c.steps) {
      if (step.sound)
        clock.sound(start + step.at);
      else
        EXPECT_EQ(clock.take_due(start + step.at), step.due) << step.what;
    }
  }
  DecayClock clock(10ms, 20ms);
  const DecayClock::Clock::time_point start{1h};
  clock.sound(start);
  EXPECT_EQ(clock.next(), start + 25ms) << "a wait for sound ends there at the latest";
  EXPECT_EQ(clock.take_due(start + 40ms), 2);
  EXPECT_EQ(clock.next(), start + 45ms);
}

}  // namespace
}  // namespace vexolin_test
