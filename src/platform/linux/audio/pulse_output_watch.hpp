#pragma once
// The server's change events for sinks and the default, on a long-lived connection of its own
// thread, which reconnects while the server is gone: 250 ms after a loss, then twice as long
// after each connection that failed or fell within 5 s, up to 4 s between tries.

#include <chrono>
#include <memory>

#include "platform/audio_system.hpp"

namespace vexolin_lib::platform::linux_backend {

inline constexpr std::chrono::milliseconds kWatchFirstReconnectPause{250};
inline constexpr std::chrono::milliseconds kWatchLongestReconnectPause{4000};
inline constexpr std::chrono::milliseconds kWatchConnectionHeld{5000};

Result<std::unique_ptr<OutputWatch>> watch_pulse_outputs(OutputChangeHandler handler);

}  // namespace vexolin_lib::platform::linux_backend
