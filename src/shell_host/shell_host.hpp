#pragma once
// The one shell host: the application shell the features see (platform/shell.hpp), written
// once over the native primitives of a desktop backend (platform/native_shell.hpp). It keeps
// the managed states, the two work pools, the popup and the tray icon by their names, the
// window listeners, the menu's dispatch, the page bridge and the texts; the backend only
// carries out calls and reports events.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/work_pool.hpp"
#include "platform/native_shell.hpp"
#include "platform/shell.hpp"
#include "shell_host/page_bridge.hpp"

namespace vexolin_lib {

inline constexpr std::string_view kSetupFailed = "the setup hook failed: ";
inline constexpr std::string_view kInvalidWindowSize = "invalid window size";

class ShellHost : public platform::Shell, public std::enable_shared_from_this<ShellHost> {
 public:
  explicit ShellHost(std::shared_ptr<platform::NativeShell> native);
  ~ShellHost() override;

  ManagedStates& states() override { return states_; }
  platform::System& system() override { return native_->system(); }
  std::shared_ptr<platform::Window> window(std::string_view label) override;
  std::shared_ptr<platform::TrayIcon> tray_icon(std::string_view id) override;
  Result<platform::Image> image_from_png(std::span<const std::uint8_t> png) override;
  Status build_tray_icon(platform::TrayIconSpec spec) override;
  void on_menu_event(std::function<void(std::string_view id)> handler) override;
  Status emit_to_page(std::string_view event, const nlohmann::ordered_json& payload) override;
  Status eval_in_page(std::string_view script) override;
  void spawn_async(std::function<void()> task) override;
  Status run_blocking(std::function<void()> work) override;
  // The tray icon goes first, on the UI thread: an icon left to the end of the process may stay
  // on the desktop until the mouse passes over it.
  void request_exit(int status) override;

  // Makes the popup `config.window_label`, whose page's commands go to `commands`.
  Status make_popup(const platform::AppConfig& config, platform::CommandHandler commands);
  // Takes the tray icon away; on the UI thread.
  void remove_tray();
  // Lets go of everything that holds the application handle (which holds this host): the
  // window's listeners, the tray's handlers, the menu's handler and the commands.
  void release_handlers();

 private:
  class Popup;
  class Tray;
  void choose(std::size_t index);
  std::shared_ptr<Popup> popup();

  std::shared_ptr<platform::NativeShell> native_;
  ManagedStates states_;
  WorkPool async_pool_;
  WorkPool blocking_pool_;
  std::mutex mutex_;
  std::string popup_label_;
  std::shared_ptr<Popup> popup_;
  std::shared_ptr<Tray> tray_;
  std::function<void(std::string_view)> menu_handler_;
};

// Builds the host over a native shell and runs its loop: the popup and the setup hook once the
// loop runs, a second start's command line handed to the first, the icon gone when it ends.
class ShellHostBuilder : public platform::ShellBuilder {
 public:
  explicit ShellHostBuilder(std::shared_ptr<platform::NativeShell> native);
  // Over a host made already, on the same native shell.
  ShellHostBuilder(std::shared_ptr<ShellHost> host, std::shared_ptr<platform::NativeShell> native);
  void single_instance(platform::SecondInstanceHandler handler) override;
  ManagedStates& states() override { return host_->states(); }
  void setup(platform::SetupHook hook) override;
  void command_handler(platform::CommandHandler handler) override;
  Result<int> build_and_run(const platform::AppConfig& config) override;
  platform::System& system() override { return native_->system(); }
  const std::shared_ptr<ShellHost>& host() const { return host_; }

 private:
  std::shared_ptr<ShellHost> host_;
  std::shared_ptr<platform::NativeShell> native_;
  platform::SecondInstanceHandler second_instance_;
  platform::SetupHook setup_;
  platform::CommandHandler commands_;
};

}  // namespace vexolin_lib
