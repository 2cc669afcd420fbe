#pragma once
// The two outside parties that act on a running instance: a second start and the named exit
// event.

#include <memory>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace vexolin_lib {

// The named exit event; released with the state.
struct ExitSignal {
  std::shared_ptr<platform::NamedEvent> event;
};

// Opens the exit event, registers it as ExitSignal and starts the watcher "installer-exit".
Status install_exit_signal(const platform::App& app);

// Waits on the event; once it is set, asks the shell to exit with status 0. A failed wait ends
// the watcher quietly.
void exit_signal_watcher(platform::App app, std::shared_ptr<platform::NamedEvent> event);

// A second start's arguments and working directory are ignored.
void on_second_instance(platform::App app, std::vector<std::string> arguments,
                        std::string working_directory);

}  // namespace vexolin_lib
