#pragma once
// The audio stack on a PulseAudio server (PipeWire desktops serve the same API). Endpoints are
// sinks: their identifier is "pulse." followed by the sink name, the default render endpoint is
// the server's default sink, and loopback capture records the sink's monitor source.

#include <memory>

#include "platform/audio_stack.hpp"

namespace vexolin_lib::platform::linux_backend {

inline constexpr std::string_view kEndpointIdPrefix = "pulse.";

std::shared_ptr<AudioStack> make_pulse_audio_stack();
std::shared_ptr<EndpointPropertyStore> make_pulse_property_store();

}  // namespace vexolin_lib::platform::linux_backend
