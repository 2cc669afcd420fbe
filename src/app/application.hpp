#pragma once
// Start-up: the states, the hooks and the order in which the rest of the system comes up.

#include "platform/audio_system.hpp"
#include "platform/shell.hpp"
#include "tray/tray_icon.hpp"

namespace vexolin_lib {

inline constexpr std::string_view kStartFailure = "Vexolin failed to start";

// Builds and runs the platform's shell with the platform's audio stack; the exit status.
// `command_line` is the program's own, from its entry point, in UTF-8.
int run_application(std::vector<std::string> command_line);
int run_application_with(platform::ShellBuilder& builder, platform::AudioBackend backend);

// The setup hook, run once on the UI thread when the run loop is ready.
Status setup_application(const platform::App& app, const platform::AudioBackend& backend);

platform::AppConfig application_config();

// The product as the tray names it, from the configuration.
ProductFacts product_facts();

}  // namespace vexolin_lib
