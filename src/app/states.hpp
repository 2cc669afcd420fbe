#pragma once
// The managed states shared between the UI thread, the command pools and the background loops.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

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

// The twelve band levels in [0, 1], lowest band first.
struct SpectrumState {
  Guarded<std::vector<float>> levels{std::vector<float>(kBandCount, 0.0f)};
};

// Generation of the capture target; only equality matters.
struct CaptureGen {
  std::atomic<std::uint64_t> value{0};
};

// The named exit event; released with the state.
struct ExitSignal {
  std::shared_ptr<platform::NamedEvent> event;
};

}  // namespace vexolin_lib
