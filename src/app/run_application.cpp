#include "app/application.hpp"
#include "platform/native_shell.hpp"
#include "shell_host/shell_host.hpp"

// Kept apart from the rest of start-up: this is the one place that reaches for the platform
// backend the program is linked with.
namespace vexolin_lib {

int run_application(std::vector<std::string> command_line) {
  ShellHostBuilder builder(platform::make_native_shell(std::move(command_line)));
  return run_application_with(builder, platform::make_audio_backend());
}

}  // namespace vexolin_lib
