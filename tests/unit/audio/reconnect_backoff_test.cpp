#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "base/backoff.hpp"

namespace vexolin_test {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// The watch's rhythm: 250 ms first, doubling to 4 s, short again after a connection that held
// for 5 s.
TEST(Backoff, DoublesWhileTriesFailAndStartsOverAfterOneThatHeld) {
  vexolin_lib::Backoff backoff(250ms, 4000ms, 5000ms);
  struct Try {
    milliseconds held;
    milliseconds pause;
  };
  const std::vector<Try> tries{
      {0ms, 250ms},  {0ms, 500ms},    {4999ms, 1000ms}, {0ms, 2000ms}, {0ms, 4000ms},
      {0ms, 4000ms}, {5000ms, 250ms}, {100ms, 500ms},   {60s, 250ms},
  };
  for (std::size_t i = 0; i < tries.size(); ++i)
    EXPECT_EQ(backoff.after(tries[i].held), tries[i].pause) << "try " << i;
}

}  // namespace
}  // namespace vexolin_test
