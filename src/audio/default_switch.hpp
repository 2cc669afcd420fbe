#pragma once
// Making one output endpoint the default for every role.

#include <chrono>
#include <string>

#include "platform/audio_stack.hpp"
#include "platform/shell.hpp"

namespace vexolin_lib {

inline constexpr std::chrono::milliseconds kSwitchDeadline{3000};
inline constexpr std::string_view kSwitchTimedOut = "set_default timed out";

// Sets the endpoint as default for console, multimedia and communications, in that order,
// stopping at the first failure. Runs in an apartment of its own on the calling thread.
Status switch_default_output(const platform::AudioBackend& backend, const std::string& id);

// Body of `set_default_device`: the switch on a worker thread with a deadline; on success the
// device cache is emptied and then the capture generation advances.
Status set_default_device(const platform::App& app, const platform::AudioBackend& backend,
                          const std::string& id,
                          std::chrono::milliseconds deadline = kSwitchDeadline);

}  // namespace vexolin_lib
