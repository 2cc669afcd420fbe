#pragma once
// The application shell: a desktop shell with one web-view window, a tray icon, menus, two
// work pools, managed state and a single-instance facility. The features talk only to this
// interface; the shell host (shell/) implements it once over each platform's native shell.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/geometry.hpp"
#include "base/managed_state.hpp"
#include "base/result.hpp"
#include "platform/system.hpp"

namespace vexolin_lib::platform {

// What a call on a window that is not there answers.
inline constexpr std::string_view kWindowMissing = "window missing";

enum class WindowEventKind { focus_gained, focus_lost, close_requested, other };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::other;
  bool close_refused = false;
};
using WindowEventListener = std::function<void(WindowEvent&)>;

// Window operations may be called from any thread; the shell carries them out on its UI thread.
// Sizes and positions are logical pixels at the scale of the monitor they are meant for, which
// may not be the one the window is on yet; a toolkit that scales windows itself may ignore it.
class WindowOperations {
 public:
  virtual ~WindowOperations() = default;
  virtual Result<double> scale_factor() = 0;
  virtual Status set_size(LogicalSize size, double scale) = 0;
  virtual Status set_position(LogicalPoint position, double scale) = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status focus() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_focused() = 0;
};

// The window as the features see it: its operations and its events.
class Window : public WindowOperations {
 public:
  virtual void listen(WindowEventListener listener) = 0;
};

enum class TrayEventKind { click, double_click, enter, move, leave };
enum class MouseButton { left, right, middle };
enum class ButtonState { pressed, released };

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::released;
  PhysicalPoint position;
};

// An image decoded by the shell: RGBA, 8 bits a channel, rows from the top.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const Image&) const = default;
};

enum class MenuItemKind { plain, separator, quit };

struct MenuItem {
  MenuItemKind kind = MenuItemKind::plain;
  std::string id;  // empty for the separator and the quit item
  std::string text;
  bool enabled = true;
  bool operator==(const MenuItem&) const = default;
};

struct TrayIconSpec {
  std::string id;
  Image image;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = false;
  // On a host whose left click opens the menu instead, the entry put before the menu's own that
  // opens the panel as a left click would.
  std::string panel_entry_label;
  std::function<void(const TrayEvent&)> on_event;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual Status set_image(const Image& image) = 0;
};

class Shell;

// The application handle: cheap to copy, usable from any thread.
class App {
 public:
  App() = default;
  explicit App(std::shared_ptr<Shell> shell) : shell_(std::move(shell)) {}
  Shell& shell() const { return *shell_; }
  Shell* operator->() const { return shell_.get(); }
  // The managed state of type T, or nullptr when it is not registered.
  template <class T>
  std::shared_ptr<T> state() const;

 private:
  std::shared_ptr<Shell> shell_;
};

using CommandAnswer = Result<nlohmann::ordered_json, std::string>;
using Responder = std::function<void(CommandAnswer)>;

// One command invoked by the page: its name, its argument object, and a one-shot answer.
struct Invocation {
  std::string name;
  nlohmann::ordered_json arguments = nlohmann::ordered_json::object();
  App app;
  Responder respond;
};

class Shell {
 public:
  virtual ~Shell() = default;
  virtual ManagedStates& states() = 0;
  virtual System& system() = 0;
  // nullptr when no window or icon has that label or id.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::shared_ptr<TrayIcon> tray_icon(std::string_view id) = 0;
  virtual Result<Image> image_from_png(std::span<const std::uint8_t> png) = 0;
  virtual Status build_tray_icon(TrayIconSpec spec) = 0;
  virtual void on_menu_event(std::function<void(std::string_view id)> handler) = 0;
  virtual Status emit_to_page(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  virtual Status eval_in_page(std::string_view script) = 0;
  // The async command pool: runs the task soon on one of its threads.
  virtual void spawn_async(std::function<void()> task) = 0;
  // The blocking-work pool: runs the work on one of its threads and waits for it; an error
  // describes work that ended abnormally.
  virtual Status run_blocking(std::function<void()> work) = 0;
  // Ends the run loop; the process then exits with that status.
  virtual void request_exit(int status) = 0;
};

template <class T>
std::shared_ptr<T> App::state() const {
  return shell_->states().template get<T>();
}

// What the popup's web view shows: the program's own page, the script that publishes the native
// bridge in it (run before the page's own), and the page's content policy. The data lives as
// long as the program.
struct PageContent {
  std::span<const std::uint8_t> html;
  std::span<const std::uint8_t> bridge_script;
  std::string_view content_policy;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string window_label;
  LogicalSize window_size;
  PageContent page;
  // The command the page itself sends on Escape: Escape pressed where nothing took it (the page
  // not loaded yet, or gone) asks for it too.
  std::string escape_command;
};

using SetupHook = std::function<Status(App)>;
using CommandHandler = std::function<bool(Invocation)>;
using SecondInstanceHandler =
    std::function<void(App, std::vector<std::string> arguments, std::string working_directory)>;

class ShellBuilder {
 public:
  virtual ~ShellBuilder() = default;
  virtual void single_instance(SecondInstanceHandler handler) = 0;
  // The states registered here exist before the shell starts.
  virtual ManagedStates& states() = 0;
  virtual void setup(SetupHook hook) = 0;
  virtual void command_handler(CommandHandler handler) = 0;
  // Builds the shell and runs its loop. The value is the exit status once the loop has ended;
  // an error describes a shell that could not be built.
  virtual Result<int> build_and_run(const AppConfig& config) = 0;
  // The system services of the shell being built, usable before it runs.
  virtual System& system() = 0;
};

}  // namespace vexolin_lib::platform
