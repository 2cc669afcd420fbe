/*
 * Brings the program up and turns its outcome into an exit status. run_application_with registers
 * the shared states and the hooks on the builder, then hands control to the shell until the run
 * ends. The setup hook installs the exit signal, the popup listener and the tray, then starts
 * three detached threads: capture, tray drawing and device list. These and the command handler
 * meet through the managed states, which is why the states are registered first.
 */
#include "app/application.hpp"

#include "app/commands.hpp"
#include "app/config.hpp"
#include "app/exit_signal.hpp"
#include "audio/capture_generation.hpp"
#include "audio/device_cache.hpp"
#include "base/detached_thread.hpp"
#include "popup/panel_page.hpp"
#include "popup/popup_window.hpp"
#include "spectrum/capture_worker.hpp"
#include "spectrum/spectrum_state.hpp"
#include "tray/tray_icon.hpp"
#include "tray/tray_meter.hpp"

namespace vexolin_lib {
namespace {

// Gives the failure to the platform to report, as kStartFailure, a colon and the description, and
// returns the exit status 1.
int fail_to_start(platform::System& system, const std::string& description) {
  system.report_start_failure(std::string(kStartFailure) + ": " + description);
  return 1;
}

}  // namespace

ProductFacts product_facts() {
  return {std::string(config::kProductName), std::string(config::kVersion),
          std::string(config::kWebPageAddress)};
}

// The values are matched by position, and several neighbours are strings, so a swapped pair would
// still compile. The last is the same constant dispatch_command compares with.
platform::AppConfig application_config() {
  return {std::string(config::kProductName),
          std::string(config::kVersion),
          std::string(config::kApplicationId),
          std::string(kPopupWindow),
          {config::kWindowWidth, config::kWindowHeight},
          {panel_page_html(), page_bridge_js(), kPageContentSecurityPolicy},
          std::string(kHideSelectorCommand)};
}

int run_application_with(platform::ShellBuilder& builder, platform::AudioBackend backend) {
  builder.single_instance(on_second_instance);
  auto& states = builder.states();
  // The chain stops at the first state refused, and the shell is then never built.
  const bool registered = states.manage<AudioCache>() && states.manage<LastAnchor>() &&
                          states.manage<SpectrumState>() && states.manage<CaptureGen>();
  if (!registered) return fail_to_start(builder.system(), "a managed state was registered twice");
  builder.setup([backend](platform::App app) { return setup_application(app, backend); });
  builder.command_handler([backend](platform::Invocation invocation) {
    return dispatch_command(backend, std::move(invocation));
  });
  auto run = builder.build_and_run(application_config());
  if (!run) return fail_to_start(builder.system(), run.error());
  // The program ends without its destructors: the exit event is let go of here, and with its
  // last holder its files go.
  if (auto signal = states.get<ExitSignal>(); signal && signal->event) signal->event->release();
  return run.value();
}

// A step that fails returns its status at once and skips the rest; threads already started are
// detached and are not stopped here. A missing popup window is no failure: only its listener is
// left out.
Status setup_application(const platform::App& app, const platform::AudioBackend& backend) {
  if (auto armed = install_exit_signal(app); !armed) return armed;
  if (auto window = app->window(kPopupWindow)) install_popup_window_listener(app, *window);
  if (auto tray = setup_tray(app, product_facts()); !tray) return tray;
  // The thread outlives this call, so it holds copies of `app` and `backend`. It names itself
  // because the call applies to the current thread.
  if (auto started = start_detached([app, backend] {
        app->system().name_current_thread("capture");
        capture_worker(app, backend);
      });
      !started)
    return started;
  if (auto started = start_detached([app] {
        app->system().name_current_thread("tray-meter");
        tray_spectrum_renderer(app);
      });
      !started)
    return started;
  // An open panel follows the outputs: their list or the default changed while it was shown.
  // The capture follows the default the same lists show.
  if (auto started = start_detached([app, backend] {
        app->system().name_current_thread("device-list");
        device_list_refresher(
            app, backend, {}, {}, [app] { reload_shown_popup(app); },
            [app](const DeviceList& outputs) { follow_default_output(app, outputs); });
      });
      !started)
    return started;
  return {};
}

}  // namespace vexolin_lib
