#pragma once

#include <string>

#include "audio/audio_device.hpp"
#include "base/result.hpp"
#include "platform/audio_stack.hpp"

namespace vexolin_lib {

// The identifier of an endpoint as UTF-8 text.
Result<std::string> endpoint_id_text(platform::Device& device);

// One complete pass over the active render endpoints, in the stack's index order, inside an
// apartment of its own on the calling thread. Blocking.
Result<DeviceList> enumerate_outputs(const platform::AudioBackend& backend);

}  // namespace vexolin_lib
