#pragma once
// The managed states shared between the UI thread, the command pools and the background loops.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/change_signal.hpp"
#include "audio/audio_device.hpp"
#include "platform/geometry.hpp"
#include "platform/managed_state.hpp"
#include "platform/system.hpp"

namespace vexolin_lib {

inline constexpr std::size_t kBandCount = 12;

// The last device list stored; empty means nothing usable is known.
struct AudioCache {
  Guarded<DeviceList> list;
};

// Physical anchor of the last show of the popup.
struct LastAnchor {
  Guarded<std::optional<platform::PhysicalPoint>> point;
};

// The twelve band levels in [0, 1], lowest band first, and a count of their changes that the
// tray's picture waits on.
struct SpectrumState {
  Guarded<std::vector<float>> levels{std::vector<float>(kBandCount, 0.0f)};
  ChangeSignal changes;
};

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

// The named exit event; released with the state.
struct ExitSignal {
  std::shared_ptr<platform::NamedEvent> event;
};

}  // namespace vexolin_lib
