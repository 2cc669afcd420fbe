/*
 * Carries out the page's commands. dispatch_command picks the command by name, decodes its
 * arguments and answers through the invocation, either at once or, for the two that reach the
 * audio stack, from the async pool. Failures go back to the page as errors, and a command without
 * a result answers JSON null.
 */
#include "app/commands.hpp"

#include "app/command_arguments.hpp"
#include "audio/default_switch.hpp"
#include "audio/device_cache.hpp"
#include "popup/popup_window.hpp"
#include "spectrum/spectrum_analyzer.hpp"
#include "spectrum/spectrum_state.hpp"

namespace vexolin_lib {
namespace {

void answer(const platform::Invocation& invocation, const Status& status) {
  if (status)
    invocation.respond(nlohmann::ordered_json(nullptr));
  else
    invocation.respond(err(status.error()));
}

void run_get_audio_devices(const platform::AudioBackend& backend,
                           const platform::Invocation& invocation) {
  auto devices = get_audio_devices(invocation.app, backend);
  if (devices)
    invocation.respond(device_list_to_json(devices.value()));
  else
    invocation.respond(err(devices.error()));
}

// The answer is given from inside set_default_device before it returns, so capturing by reference
// holds, and the returned status, the same outcome, can be dropped.
void run_set_default_device(const platform::AudioBackend& backend,
                            const platform::Invocation& invocation) {
  auto id = decode_string_argument(invocation.arguments, "id", invocation.name);
  if (!id) return invocation.respond(err(id.error()));
  (void)set_default_device(invocation.app, backend, id.value(), kSwitchDeadline,
                           [&](const Status& outcome) { answer(invocation, outcome); });
}

}  // namespace

std::vector<float> get_spectrum(const platform::App& app) {
  // The lock is held until the copy is made. A missing state and a failed lock both fall through
  // to the zeros.
  if (auto state = app.state<SpectrumState>())
    if (auto levels = state->levels.lock()) return **levels;
  return std::vector<float>(kBandCount, 0.0f);
}

bool dispatch_command(const platform::AudioBackend& backend, platform::Invocation invocation) {
  const std::string& name = invocation.name;
  if (name == "get_spectrum") {
    invocation.respond(nlohmann::ordered_json(get_spectrum(invocation.app)));
  } else if (name == kHideSelectorCommand) {
    answer(invocation, hide_selector(invocation.app));
  } else if (name == "resize_selector") {
    auto rows = decode_u32_argument(invocation.arguments, "rows", name);
    if (!rows)
      invocation.respond(err(rows.error()));
    else
      answer(invocation, resize_selector(invocation.app, rows.value()));
  } else if (name == "get_audio_devices" || name == "set_default_device") {
    // Chosen before the move below, because `name` refers into the invocation.
    const auto run = name == "get_audio_devices" ? run_get_audio_devices : run_set_default_device;
    // Copied out first: the call goes through `app` while the invocation itself moves into the
    // job.
    auto app = invocation.app;
    app->spawn_async(
        [backend, run, invocation = std::move(invocation)] { run(backend, invocation); });
  } else {
    // Nothing has been answered on this path.
    return false;
  }
  return true;
}

}  // namespace vexolin_lib
