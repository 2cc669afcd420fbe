#pragma once
// A shell in memory: it records window, tray and page operations in one ordered log, can make
// any of them fail, and runs the two work pools on real threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.hpp"
#include "simulated_audio_stack.hpp"

namespace vexolin_test {

using namespace vexolin_lib::platform;
using vexolin_lib::ManagedStates;
using vexolin_lib::Result;
using vexolin_lib::Status;

class OperationLog {
 public:
  void add(std::string entry);
  std::vector<std::string> entries();
  void clear();

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::shared_ptr<OperationLog> log) : log_(std::move(log)) {}
  Result<double> scale_factor() override;
  Status set_size(LogicalSize size, double scale) override;
  Status set_position(LogicalPoint position, double scale) override;
  Status show() override;
  Status hide() override;
  Status focus() override;
  Result<bool> is_visible() override;
  Result<bool> is_focused() override;
  void listen(WindowEventListener listener) override;

  // Script: the operations named here fail with "<name> failed"; a name that is no operation
  // of the window fails the test.
  void fail(std::set<std::string> operations);
  std::optional<double> scale = 1.0;  // nothing: unreadable
  std::atomic<bool> visible{false};
  std::atomic<bool> focused{false};
  std::atomic<int> focus_queries{0};
  LogicalSize size;
  LogicalPoint position;
  // Delivers a window event to the listeners as the shell would; true when a close was refused.
  bool deliver(WindowEventKind kind);
  void release_listeners();

 private:
  Status op(const std::string& name, const std::string& entry);
  bool failing(const std::string& name);
  std::shared_ptr<OperationLog> log_;
  std::mutex mutex_;
  std::set<std::string> failing_;
  std::vector<WindowEventListener> listeners_;
};

class FakeTrayIcon : public TrayIcon {
 public:
  Status set_image(const Image& image) override;
  std::vector<Image> images();

 private:
  std::mutex mutex_;
  std::vector<Image> images_;
};

class FakeNamedEvent : public NamedEvent {
 public:
  WaitOutcome wait() override;
  Result<void, SystemError> set() override;
  void fail_waits();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
  bool failing_ = false;
};

class FakeSystem : public System {
 public:
  Result<std::shared_ptr<NamedEvent>, SystemError> create_named_event(
      std::string_view name) override;
  std::optional<PhysicalRect> monitor_work_area(std::int32_t x, std::int32_t y) override;
  std::optional<double> monitor_scale(std::int32_t x, std::int32_t y) override;
  void open_address(std::string_view address) override;
  void name_current_thread(std::string_view name) override;

  std::mutex mutex;
  std::shared_ptr<OperationLog> log;
  std::optional<SystemError> event_failure;
  std::map<std::string, std::shared_ptr<FakeNamedEvent>> events;
  std::optional<PhysicalRect> work_area = PhysicalRect{0, 0, 1920, 1040};
  std::optional<double> scale;  // nothing: unreadable
  std::vector<std::pair<std::int32_t, std::int32_t>> monitor_queries;
  std::vector<std::string> opened_addresses;
  std::vector<std::string> thread_names;
};

class FakeShell : public Shell {
 public:
  explicit FakeShell(bool with_main_window = true);
  ~FakeShell() override;

  ManagedStates& states() override { return states_; }
  System& system() override { return system_; }
  std::shared_ptr<Window> window(std::string_view label) override;
  std::shared_ptr<TrayIcon> tray_icon(std::string_view id) override;
  Result<Image> image_from_png(std::span<const std::uint8_t> png) override;
  Status build_tray_icon(TrayIconSpec spec) override;
  void on_menu_event(std::function<void(std::string_view)> handler) override;
  Status emit_to_page(std::string_view event, const nlohmann::ordered_json& payload) override;
  Status eval_in_page(std::string_view script) override;
  void spawn_async(std::function<void()> task) override;
  Status run_blocking(std::function<void()> work) override;
  void request_exit(int status) override;

  // Waits for every task given to the async pool so far.
  void drain_async();
  // Drops the handlers that hold the application handle, which holds this shell.
  void release_handlers();

  std::shared_ptr<OperationLog> log = std::make_shared<OperationLog>();
  std::shared_ptr<FakeWindow> main_window;
  FakeSystem system_;
  ManagedStates states_;
  // Operations that fail: emit, eval, build_tray_icon, image, blocking; see fail().
  std::set<std::string> failing;
  void fail(std::set<std::string> operations);
  std::mutex tray_mutex;  // the renderer looks the icon up from its own thread
  std::optional<TrayIconSpec> tray_spec;
  std::shared_ptr<FakeTrayIcon> tray;
  std::function<void(std::string_view)> menu_handler;
  std::atomic<int> exit_status{-1};

 private:
  std::mutex tasks_mutex_;
  std::vector<std::thread> tasks_;
};

class FakeShellBuilder : public ShellBuilder {
 public:
  explicit FakeShellBuilder(bool with_main_window = true);
  void single_instance(SecondInstanceHandler handler) override;
  ManagedStates& states() override { return shell->states(); }
  void setup(SetupHook hook) override;
  void command_handler(CommandHandler handler) override;
  // Builds, runs the setup hook, then runs the "loop" until an exit is requested (at most
  // `loop_timeout`, after which the loop ends with status 0).
  Result<int> build_and_run(const AppConfig& config) override;

  std::shared_ptr<FakeShell> shell;
  std::optional<std::string> build_error;  // the shell cannot be built
  bool another_instance_running = false;
  std::chrono::milliseconds loop_timeout{0};
  bool setup_ran = false;
  std::optional<AppConfig> config;
  SecondInstanceHandler second_instance_handler;
  SetupHook setup_hook;
  CommandHandler handler;
};

// The states a started application registers, in their order.
void register_states(ManagedStates& states);

// A fake shell with the application's states and a simulated audio stack.
struct Harness {
  Harness();
  ~Harness();
  std::shared_ptr<FakeShell> shell;
  std::shared_ptr<SimulatedAudioStack> stack;
  AudioBackend backend;
  App app;
};

// Invokes a command through the dispatcher and waits for its answer.
struct PageCall {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<CommandAnswer> answer;
  bool handled = false;
  CommandAnswer wait();
};

std::shared_ptr<PageCall> invoke(
    const std::shared_ptr<FakeShell>& shell, const AudioBackend& backend, std::string name,
    nlohmann::ordered_json arguments = nlohmann::ordered_json::object());

// Decodes PNG bytes into an RGBA image; nothing when they are not a PNG.
std::optional<Image> decode_png(std::span<const std::uint8_t> png);

}  // namespace vexolin_test
