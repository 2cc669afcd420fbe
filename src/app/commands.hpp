#pragma once
// The five commands the page may invoke, and the dispatcher the shell calls for each invocation.

#include <string_view>
#include <vector>

#include "platform/audio_system.hpp"
#include "platform/shell.hpp"

namespace vexolin_lib {

// The page's request to hide the panel, which it sends on Escape.
inline constexpr std::string_view kHideSelectorCommand = "hide_selector";

// False when the name is not one of the five (matched byte for byte); the shell then rejects
// the call itself. Synchronous commands answer before it returns; asynchronous ones are handed
// to the async command pool.
bool dispatch_command(const platform::AudioBackend& backend, platform::Invocation invocation);

// A copy of the shared levels, or twelve zeros when they cannot be read.
std::vector<float> get_spectrum(const platform::App& app);

}  // namespace vexolin_lib
