#pragma once

#include "audio/audio_device.hpp"
#include "base/result.hpp"
#include "platform/audio_system.hpp"

namespace vexolin_lib {

// The session's active outputs as the panel lists them, in the stack's order: each name
// trimmed, a blank one replaced by "Output <position>" (1-based), and its kind. Blocking.
Result<DeviceList> enumerate_outputs(platform::AudioSession& session);

// One complete pass in a session of its own on the calling thread. Blocking.
Result<DeviceList> enumerate_outputs(const platform::AudioBackend& backend);

}  // namespace vexolin_lib
