#pragma once
// The server's change events for sinks and the default, on a long-lived connection of its own
// thread, which reconnects while the server is gone.

#include <chrono>
#include <memory>

#include "platform/audio_system.hpp"

namespace vexolin_lib::platform::linux_backend {

inline constexpr std::chrono::milliseconds kWatchReconnectPause{250};

AudioOutcome<std::unique_ptr<EndpointWatch>> watch_pulse_endpoints(EndpointChangeHandler handler);

}  // namespace vexolin_lib::platform::linux_backend
