#pragma once
// Endpoint names from the machine-wide audio endpoint store of the registry:
// HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render\<endpoint key>\Properties.

#include <memory>

#include "platform/windows/audio/algorithms/audio_stack.hpp"

namespace vexolin_lib::platform::windows_backend {

std::shared_ptr<windows_audio::EndpointPropertyStore> make_registry_property_store();

}  // namespace vexolin_lib::platform::windows_backend
