#pragma once
// Loopback capture on a PulseAudio server: the sink's monitor source, recorded as 32-bit float
// at the sink's rate and channel layout. The record stream exists only while something plays
// on the sink: a desktop shows any recording stream as a microphone in use, and the server has
// one stream less to serve while the output is idle.

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio_system.hpp"
#include "platform/linux/audio/pulse_session.hpp"

namespace vexolin_lib::platform::linux_backend {

// What the loopback stream needs to know of its sink.
struct LoopbackSink {
  std::uint32_t index = 0;
  std::string name;
  std::string monitor_source;
  pa_sample_spec spec{};
  pa_channel_map channel_map{};
};

// The sink's loopback stream, started.
Result<std::unique_ptr<LoopbackStream>> open_pulse_loopback(PulseSession& session,
                                                            LoopbackSink sink);

}  // namespace vexolin_lib::platform::linux_backend
