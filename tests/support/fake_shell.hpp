#pragma once
// The shell host over native ports in memory: they record window, tray and page operations in
// one ordered log and can make any of them fail.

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

#include "platform/native_shell.hpp"
#include "platform/shell.hpp"
#include "shell_host/shell_host.hpp"
#include "simulated_audio_system.hpp"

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

// The popup: its operations logged, any of them made to fail; the texts the page is sent are
// logged as "emit <event> <payload>" and scripts as "eval <script>".
class FakePopup : public NativePopup {
 public:
  explicit FakePopup(std::shared_ptr<OperationLog> log) : log_(std::move(log)) {}
  Result<double> scale_factor() override;
  Status set_size(LogicalSize size, double scale) override;
  Status set_position(LogicalPoint position, double scale) override;
  Status show() override;
  Status hide() override;
  Status focus() override;
  Result<bool> is_visible() override;
  Result<bool> is_focused() override;
  Status send_to_page(std::string text) override;
  Status run_script(std::string script) override;

  // Script: the operations named here fail with "<name> failed"; a name that is no operation
  // of the window ("emit" and "eval" stand for the page's two) fails the test.
  void fail(std::set<std::string> operations);
  std::optional<double> scale = 1.0;  // nothing: unreadable
  std::atomic<bool> visible{false};
  std::atomic<bool> focused{false};
  std::atomic<int> focus_queries{0};
  LogicalSize size;
  LogicalPoint position;
  // Reports a window event as the platform would; true when a close was refused.
  bool deliver(WindowEventKind kind);
  // Reports Escape that nothing took, and a text from the page.
  void press_escape();
  void page_sends(std::string text);
  void attach(PopupEvents events);

 private:
  Status op(const std::string& name, const std::string& entry);
  bool failing(const std::string& name);
  PopupEvents events();
  std::shared_ptr<OperationLog> log_;
  std::mutex mutex_;
  std::set<std::string> failing_;
  PopupEvents events_;
};

class FakeTrayIcon : public NativeTray {
 public:
  FakeTrayIcon(TrayIconSpec spec, TrayEvents events)
      : spec(std::move(spec)), events_(std::move(events)) {}
  Status set_image(const Image& image) override;
  void remove() override { ++removals; }
  std::vector<Image> images();
  // The menu entry at `index` chosen, as the platform reports it.
  void choose(std::size_t index) { events_.chosen(index); }
  void report(const TrayEvent& event) { events_.event(event); }

  const TrayIconSpec spec;
  std::atomic<int> removals{0};

 private:
  TrayEvents events_;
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
  void report_start_failure(std::string_view text) override;

  std::mutex mutex;
  std::shared_ptr<OperationLog> log;
  std::optional<SystemError> event_failure;
  std::map<std::string, std::shared_ptr<FakeNamedEvent>> events;
  std::optional<PhysicalRect> work_area = PhysicalRect{0, 0, 1920, 1040};
  std::optional<double> scale;  // nothing: unreadable
  std::vector<std::pair<std::int32_t, std::int32_t>> monitor_queries;
  std::vector<std::string> opened_addresses;
  std::vector<std::string> thread_names;
  std::vector<std::string> start_failures;
};

// The platform under the shell host: the loop runs at once on the caller's thread (posted
// tasks too), a second start never comes, and every operation is logged.
class FakeNativeShell : public NativeShell {
 public:
  explicit FakeNativeShell(bool with_popup);
  System& system() override { return system_; }
  // Calls `started`, then waits until quit is asked (at most `loop_timeout`, then the run ends
  // with 0).
  Result<int> run(const AppConfig& config, SecondStart second_start,
                  std::function<Status()> started) override;
  void post(std::function<void()> task) override { task(); }
  void quit(int status) override { exit_status = status; }
  Result<std::shared_ptr<NativePopup>> make_popup(const AppConfig& config,
                                                  PopupEvents events) override;
  Result<std::shared_ptr<NativeTray>> make_tray(const TrayIconSpec& spec,
                                                TrayEvents events) override;

  std::shared_ptr<OperationLog> log = std::make_shared<OperationLog>();
  FakeSystem system_;
  std::shared_ptr<FakePopup> popup;
  std::mutex tray_mutex;  // the renderer looks the icon up from its own thread
  std::shared_ptr<FakeTrayIcon> tray;
  std::optional<TrayIconSpec> tray_spec;
  std::atomic<bool> tray_fails{false};
  std::atomic<int> exit_status{-1};
  // The run: the shell cannot be built; another instance has the name; how long the loop runs.
  std::optional<std::string> build_error;
  bool another_instance_running = false;
  std::chrono::milliseconds loop_timeout{0};
  std::optional<AppConfig> config;
  SecondStart second_start;
};

struct FakeNativeHolder {
  explicit FakeNativeHolder(bool with_popup)
      : native(std::make_shared<FakeNativeShell>(with_popup)) {}
  std::shared_ptr<FakeNativeShell> native;
};

// The shell host over fake native ports, with its popup made. Its pools run each task on a
// thread of its own that ends with it (drain_async() waits for the async ones), so no thread
// outlives a test; the start-up picture's decoding and the blocking pool can be made to fail.
class FakeShell : private FakeNativeHolder, public vexolin_lib::ShellHost {
 public:
  explicit FakeShell(bool with_popup = true);
  ~FakeShell() override;

  Result<Image> image_from_png(std::span<const std::uint8_t> png) override;
  void spawn_async(std::function<void()> task) override;
  Status run_blocking(std::function<void()> work) override;

  // Waits for every task given to the async pool so far.
  void drain_async();
  // Drops the handlers that hold the application handle, which holds this shell.
  void release_handlers();
  // Operations that fail: emit, eval (the page's), build_tray_icon, image, blocking.
  void fail(std::set<std::string> operations);

  const std::shared_ptr<FakeNativeShell>& native_shell() const { return native; }
  std::shared_ptr<OperationLog>& log;
  FakeSystem& system_;
  std::shared_ptr<FakePopup>& popup;
  std::optional<TrayIconSpec>& tray_spec;
  std::shared_ptr<FakeTrayIcon>& tray;
  std::atomic<int>& exit_status;
  // Where the popup's page sends its commands (Escape among them).
  CommandHandler commands;

 private:
  std::set<std::string> failing_;
  std::mutex tasks_mutex_;
  std::vector<std::thread> tasks_;
};

// The host's own builder over a FakeShell.
class FakeShellBuilder : public vexolin_lib::ShellHostBuilder {
 public:
  explicit FakeShellBuilder(bool with_popup = true);

  std::shared_ptr<FakeShell> shell;
  FakeNativeShell& native;

 private:
  explicit FakeShellBuilder(std::shared_ptr<FakeShell> made);
};

// The states a started application registers, in their order.
void register_states(ManagedStates& states);

// A fake shell with the application's states and the product's audio simulated.
struct Harness {
  Harness();
  ~Harness();
  std::shared_ptr<FakeShell> shell;
  std::shared_ptr<SimulatedAudioSystem> audio;
  AudioBackend backend;
  App app;
};

// Invokes a command through the dispatcher and waits for its answer.
struct PageCall {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<CommandAnswer> answer;
  int answered_as = 0;  // how many answers of any call came before this one's, plus one
  bool handled = false;
  CommandAnswer wait();
};

std::shared_ptr<PageCall> invoke(
    const std::shared_ptr<FakeShell>& shell, const AudioBackend& backend, std::string name,
    nlohmann::ordered_json arguments = nlohmann::ordered_json::object());

}  // namespace vexolin_test
