// The program's audio backend on Linux: the PulseAudio client over whichever server serves its
// protocol (PulseAudio's own, or PipeWire's); the capture paces its reads of silence with a
// plain sleep.
#include "platform/linux/audio/pulse_audio_system.hpp"

namespace vexolin_lib::platform {

AudioBackend make_audio_backend() {
  return {linux_backend::make_pulse_audio_system(), {}};
}

}  // namespace vexolin_lib::platform
