#pragma once
// The capture's generation: a switch of the default output starts a new one, and the capture
// under way follows it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/managed_state.hpp"

namespace vexolin_lib {

// Generation of the capture target; only equality matters. The capture of a generation says
// which output it follows and how to wake it while it waits for sound, so that a new generation
// is taken up at once however long the capture would otherwise wait.
struct CaptureGen {
  struct Follower {
    std::uint64_t generation = 0;
    std::optional<std::string> endpoint_id;  // nothing: the attempt could not read it
    std::function<void()> wake;
  };

  // Starts a new generation and wakes the capture that follows the old one.
  void advance() {
    auto held = follower.lock();
    value.fetch_add(1, std::memory_order_seq_cst);
    if (held && **held && (**held)->wake) (**held)->wake();
  }

  std::atomic<std::uint64_t> value{0};
  Guarded<std::optional<Follower>> follower;
};

}  // namespace vexolin_lib
