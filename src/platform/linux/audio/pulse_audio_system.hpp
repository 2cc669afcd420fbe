#pragma once
// The product's audio on a PulseAudio server (PipeWire desktops serve the same API). Outputs
// are sinks: the id is the sink's name and the name its description (else its product's); the
// default is the server's default sink; making one the default also brings the streams of the
// old default along; the loopback records the default sink's monitor source. A session is one
// connection to the server.

#include <memory>

#include "platform/audio_system.hpp"

namespace vexolin_lib::platform::linux_backend {

std::shared_ptr<AudioSystem> make_pulse_audio_system();

}  // namespace vexolin_lib::platform::linux_backend
