/*
 * Lets an outside process end the program: setup opens a named event, and a detached thread blocks
 * on it and requests the exit once it is set.
 */
#include "app/exit_signal.hpp"

#include "app/config.hpp"
#include "base/detached_thread.hpp"
#include "base/system_error_text.hpp"

namespace vexolin_lib {

Status install_exit_signal(const platform::App& app) {
  auto event = app->system().create_named_event(config::kExitEventName);
  if (!event) return err(system_error_text(event.error()));
  app->states().manage<ExitSignal>(ExitSignal{event.value()});
  // The watcher holds its own shared reference, so its event object stays alive during the wait.
  return start_detached([app, event = event.value()] {
    app->system().name_current_thread("installer-exit");
    exit_signal_watcher(app, event);
  });
}

void exit_signal_watcher(platform::App app, std::shared_ptr<platform::NamedEvent> event) {
  if (event->wait() == platform::WaitOutcome::signalled) app->request_exit(0);
}

void on_second_instance(platform::App, std::vector<std::string>, std::string) {}

}  // namespace vexolin_lib
