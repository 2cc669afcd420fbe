#include "app/application.hpp"

// Kept apart from the rest of start-up: this is the one place that reaches for the platform
// backend the program is linked with.
namespace vexolin_lib {

int run_application() {
  auto builder = platform::make_shell_builder();
  return run_application_with(*builder, platform::make_audio_backend());
}

}  // namespace vexolin_lib
