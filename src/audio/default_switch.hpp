#pragma once
// Making one output endpoint the default for every role.

#include <chrono>
#include <functional>
#include <string>

#include "platform/audio_system.hpp"
#include "platform/shell.hpp"

namespace vexolin_lib {

inline constexpr std::chrono::milliseconds kSwitchDeadline{3000};
inline constexpr std::string_view kSwitchTimedOut = "set_default timed out";

// Makes the output the default for every role the stack has, one switch at a time.
Status switch_default_output(platform::AudioSession& session, const std::string& id);
// The same in a session of its own on the calling thread.
Status switch_default_output(const platform::AudioBackend& backend, const std::string& id);

// Body of `set_default_device`: the switch on a kept worker with a deadline. Once it is made
// (before the deadline or after it) the device cache is emptied and then the capture generation
// advances; a switch that could not start by the deadline never starts. `answer` is told the
// outcome before the next switch may start when this one ended in time, so the page hears of
// switches in the order they ran and its last success names the default.
Status set_default_device(const platform::App& app, const platform::AudioBackend& backend,
                          const std::string& id,
                          std::chrono::milliseconds deadline = kSwitchDeadline,
                          const std::function<void(const Status&)>& answer = {});

}  // namespace vexolin_lib
