/*
 * Replaces the native shell, its popup, tray icon, named events and system services with objects
 * that tests can script and inspect. FakeNativeShell makes the native parts, FakeShell builds the
 * host on top of it and runs its tasks on threads, and Harness joins that shell to a simulated
 * audio system and an App. Requests from the app end up in a shared log or in plain fields, while
 * tests play the user and the page through deliver, press_escape, page_sends and invoke. Tasks
 * must be joined before the objects they use are gone, which Harness sees to in its destructor.
 */
#include "fake_shell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "app/commands.hpp"
#include "audio/capture_generation.hpp"
#include "audio/device_cache.hpp"
#include "popup/popup_window.hpp"
#include "spectrum/spectrum_state.hpp"

namespace vexolin_test {

using vexolin_lib::err;

void OperationLog::add(std::string entry) {
  std::lock_guard<std::mutex> held(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> OperationLog::entries() {
  std::lock_guard<std::mutex> held(mutex_);
  return entries_;
}

void OperationLog::clear() {
  std::lock_guard<std::mutex> held(mutex_);
  entries_.clear();
}

namespace {

// %g drops trailing zeros, so expected log entries stay short: 380.0 becomes "380" and 1.25 stays
// "1.25". A size of 380 by 600 at scale 1.5 is logged as "set_size 380x600 @1.5".
std::string number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The scale is logged when it is not 1.
std::string at_scale(double scale) {
  return scale == 1.0 ? std::string() : " @" + number(scale);
}

// A misspelt name would make nothing fail, and the test would pass for the wrong reason.
void expect_known(const std::set<std::string>& operations, const std::set<std::string>& known) {
  for (const auto& name : operations)
    if (!known.count(name)) ADD_FAILURE() << "no such operation of the fake: " << name;
}

}  // namespace

void FakePopup::fail(std::set<std::string> operations) {
  expect_known(operations, {"set_size", "set_position", "show", "hide", "focus", "is_visible",
                            "is_focused", "emit", "eval"});
  std::lock_guard<std::mutex> held(mutex_);
  // Replaces the earlier set rather than adding to it, so an empty set makes everything work
  // again.
  failing_ = std::move(operations);
}

bool FakePopup::failing(const std::string& name) {
  std::lock_guard<std::mutex> held(mutex_);
  return failing_.count(name) > 0;
}

// Logs the entry before looking at the script, so a failed operation still shows that it was
// tried. The callers change their state only on success, as a window that refused would keep its
// old one.
Status FakePopup::op(const std::string& name, const std::string& entry) {
  log_->add(entry);
  if (failing(name)) return err(name + " failed");
  return {};
}

Result<double> FakePopup::scale_factor() {
  // An empty scale is how a test makes the reading fail.
  if (!scale) return err("scale unreadable");
  return *scale;
}

Status FakePopup::set_size(LogicalSize s, double scale) {
  auto status =
      op("set_size", "set_size " + number(s.width) + "x" + number(s.height) + at_scale(scale));
  if (status) size = s;
  return status;
}

Status FakePopup::set_position(LogicalPoint p, double scale) {
  auto status =
      op("set_position", "set_position " + number(p.x) + "," + number(p.y) + at_scale(scale));
  if (status) position = p;
  return status;
}

Status FakePopup::show() {
  auto status = op("show", "show");
  if (status) visible = true;
  return status;
}

Status FakePopup::hide() {
  auto status = op("hide", "hide");
  if (status) visible = false;
  return status;
}

Status FakePopup::focus() {
  auto status = op("focus", "focus");
  if (status) focused = true;
  return status;
}

Result<bool> FakePopup::is_visible() {
  // Does not go through op(), so the query leaves no entry in the log.
  if (failing("is_visible")) return err("is_visible failed");
  return visible.load();
}

Result<bool> FakePopup::is_focused() {
  // The answer is settled before the query is counted: a test that waits for the count may
  // change the script at once without changing this answer.
  Result<bool> answer =
      failing("is_focused") ? Result<bool>(err("is_focused failed")) : Result<bool>(focused.load());
  ++focus_queries;
  return answer;
}

// A text for the page is a bridge message: events are logged by name and payload.
Status FakePopup::send_to_page(std::string text) {
  // Parsing without exceptions gives a discarded value for text that is not JSON, which is no
  // object and so is logged as "page". {"event":"tick","payload":1} is logged as "emit tick 1". A
  // message with an event must carry a payload too, since reading a const object needs the key to
  // be there.
  const auto message = nlohmann::ordered_json::parse(text, nullptr, false);
  if (message.is_object() && message.contains("event"))
    log_->add("emit " + message["event"].get<std::string>() + " " + message["payload"].dump());
  else
    log_->add("page " + text);
  // The name "emit" fails both kinds of text, and only after the text was logged.
  if (failing("emit")) return err("emit failed");
  return {};
}

Status FakePopup::run_script(std::string script) {
  log_->add("eval " + script);
  if (failing("eval")) return err("eval failed");
  return {};
}

void FakePopup::attach(PopupEvents events) {
  std::lock_guard<std::mutex> held(mutex_);
  events_ = std::move(events);
}

PopupEvents FakePopup::events() {
  std::lock_guard<std::mutex> held(mutex_);
  return events_;
}

bool FakePopup::deliver(WindowEventKind kind) {
  // Works on a copy taken under the lock and calls the handler outside it. The handler may call
  // back into this popup, whose methods take the same mutex, which is not recursive. Without a
  // handler the event counts as not handled.
  auto events = this->events();
  return events.window_event && events.window_event(kind);
}

void FakePopup::press_escape() {
  if (auto events = this->events(); events.escape) events.escape();
}

void FakePopup::page_sends(std::string text) {
  if (auto events = this->events(); events.page_message) events.page_message(std::move(text));
}

Status FakeTrayIcon::set_image(const Image& image) {
  std::lock_guard<std::mutex> held(mutex_);
  if (images_.size() == 100) images_.erase(images_.begin());  // the renderer never stops
  // From the 101st image on, the list holds the latest 100, so its size no longer tells how often
  // the image was set.
  images_.push_back(image);
  return {};
}

std::vector<Image> FakeTrayIcon::images() {
  std::lock_guard<std::mutex> held(mutex_);
  return images_;
}

WaitOutcome FakeNamedEvent::wait() {
  std::unique_lock<std::mutex> held(mutex_);
  // set_ is not cleared by a wait, so later waits return at once, like a manual-reset event. If
  // the event is both set and failing, the signal wins.
  changed_.wait(held, [&] { return set_ || failing_; });
  return set_ ? WaitOutcome::signalled : WaitOutcome::failed;
}

Result<void, SystemError> FakeNamedEvent::set() {
  std::lock_guard<std::mutex> held(mutex_);
  set_ = true;
  changed_.notify_all();
  return {};
}

void FakeNamedEvent::fail_waits() {
  std::lock_guard<std::mutex> held(mutex_);
  failing_ = true;
  changed_.notify_all();
}

Result<std::shared_ptr<NamedEvent>, SystemError> FakeSystem::create_named_event(
    std::string_view name) {
  std::lock_guard<std::mutex> held(mutex);
  if (log) log->add("create_named_event " + std::string(name));
  if (event_failure) return err(*event_failure);
  // The same name gives the same event each time, so a test can fetch it from events and set what
  // the app is waiting on.
  auto& event = events[std::string(name)];
  if (!event) event = std::make_shared<FakeNamedEvent>();
  return std::shared_ptr<NamedEvent>(event);
}

std::optional<PhysicalRect> FakeSystem::monitor_work_area(std::int32_t x, std::int32_t y) {
  std::lock_guard<std::mutex> held(mutex);
  monitor_queries.emplace_back(x, y);
  return work_area;
}

std::optional<double> FakeSystem::monitor_scale(std::int32_t, std::int32_t) {
  std::lock_guard<std::mutex> held(mutex);
  return scale;
}

void FakeSystem::open_address(std::string_view address) {
  std::lock_guard<std::mutex> held(mutex);
  opened_addresses.emplace_back(address);
}

void FakeSystem::name_current_thread(std::string_view name) {
  std::lock_guard<std::mutex> held(mutex);
  thread_names.emplace_back(name);
}

void FakeSystem::report_start_failure(std::string_view text) {
  std::lock_guard<std::mutex> held(mutex);
  start_failures.emplace_back(text);
}

FakeNativeShell::FakeNativeShell(bool with_popup) {
  // The system and the popup write to one log, so a test can check the order of operations across
  // both.
  system_.log = log;
  if (with_popup) popup = std::make_shared<FakePopup>(log);
}

Result<int> FakeNativeShell::run(const AppConfig& c, SecondStart second,
                                 std::function<Status()> started) {
  if (build_error) return err(*build_error);
  // A second start ends with 0 before anything is stored and without calling started.
  if (another_instance_running) return 0;
  config = c;
  second_start = std::move(second);
  if (auto status = started(); !status) return err(status.error());
  // Stands for the event loop: it looks every 5 ms for an exit status of 0 or more. If none comes
  // within loop_timeout it returns 0, so a test that never asks for exit still ends.
  const auto deadline = std::chrono::steady_clock::now() + loop_timeout;
  while (exit_status < 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return exit_status < 0 ? 0 : exit_status.load();
}

Result<std::shared_ptr<NativePopup>> FakeNativeShell::make_popup(const AppConfig&,
                                                                 PopupEvents events) {
  // No popup is a success with an empty pointer, not an error.
  if (!popup) return std::shared_ptr<NativePopup>();
  popup->attach(std::move(events));
  return std::shared_ptr<NativePopup>(popup);
}

Result<std::shared_ptr<NativeTray>> FakeNativeShell::make_tray(const TrayIconSpec& spec,
                                                               TrayEvents events) {
  // Logged before the failure is decided, so that failed attempts can be counted too.
  log->add("build_tray_icon");
  if (tray_fails) return err("tray icon could not be built");
  std::lock_guard<std::mutex> held(tray_mutex);
  tray_spec = spec;
  tray = std::make_shared<FakeTrayIcon>(spec, std::move(events));
  return std::shared_ptr<NativeTray>(tray);
}

FakeShell::FakeShell(bool with_popup)
    : FakeNativeHolder(with_popup),
      ShellHost(native),
      log(native->log),
      system_(native->system_),
      popup(native->popup),
      tray_spec(native->tray_spec),
      tray(native->tray),
      exit_status(native->exit_status) {
  AppConfig config;
  config.window_label = "main";
  (void)make_popup(config, [this](Invocation invocation) {
    return commands && commands(std::move(invocation));
  });
}

FakeShell::~FakeShell() {
  // Destroying a std::thread that was not joined would terminate the program.
  drain_async();
}

Result<Image> FakeShell::image_from_png(std::span<const std::uint8_t> png) {
  if (failing_.count("image")) return err("image decoding failed");
  return ShellHost::image_from_png(png);
}

void FakeShell::spawn_async(std::function<void()> task) {
  std::lock_guard<std::mutex> held(tasks_mutex_);
  tasks_.emplace_back(std::move(task));
}

// On a thread of its own that ends with the work: the pool's idle workers would outlive the
// test, and a Windows test program whose process ends under a waiting thread can hang in Wine.
Status FakeShell::run_blocking(std::function<void()> work) {
  if (failing_.count("blocking")) return err("blocking task failed");
  bool failed = false;
  // An exception leaving the thread would terminate the program, so it is caught and becomes an
  // error status. The plain bool is enough because it is read only after the join.
  std::thread([&] {
    try {
      work();
    } catch (...) {
      failed = true;
    }
  }).join();
  if (failed) return err("blocking task failed");
  return {};
}

void FakeShell::drain_async() {
  std::vector<std::thread> tasks;
  {
    std::lock_guard<std::mutex> held(tasks_mutex_);
    // The threads are taken out under the lock but joined outside it. A task that calls
    // spawn_async needs this mutex, and joining it with the lock held would deadlock.
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task.join();
}

void FakeShell::release_handlers() {
  // Tasks are joined first, as they may still use the handlers that the next steps drop. Clearing
  // commands then lets go of whatever its closure holds.
  drain_async();
  ShellHost::release_handlers();
  commands = nullptr;
}

// Shares the names out: "emit" and "eval" go to the popup, "build_tray_icon" to the native shell,
// and "image" and "blocking" are looked up here. For example, {"emit", "image"} fails texts to the
// page and image decoding, and makes the tray work again if it failed before. operations is moved
// from last, since the steps before still read it.
void FakeShell::fail(std::set<std::string> operations) {
  expect_known(operations, {"emit", "eval", "build_tray_icon", "image", "blocking"});
  std::set<std::string> page;
  for (const auto* name : {"emit", "eval"})
    if (operations.count(name)) page.insert(name);
  if (popup) popup->fail(std::move(page));
  native->tray_fails = operations.count("build_tray_icon") > 0;
  failing_ = std::move(operations);
}

FakeShellBuilder::FakeShellBuilder(bool with_popup)
    : FakeShellBuilder(std::make_shared<FakeShell>(with_popup)) {}

FakeShellBuilder::FakeShellBuilder(std::shared_ptr<FakeShell> made)
    : ShellHostBuilder(made, made->native_shell()), shell(made), native(*made->native_shell()) {}

void register_states(ManagedStates& states) {
  states.manage<vexolin_lib::AudioCache>();
  states.manage<vexolin_lib::LastAnchor>();
  states.manage<vexolin_lib::SpectrumState>();
  states.manage<vexolin_lib::CaptureGen>();
}

Harness::Harness()
    : shell(std::make_shared<FakeShell>()),
      audio(SimulatedAudioSystem::create()),
      backend(audio->backend()),
      app(shell) {
  register_states(shell->states());
}

// The body runs before the members are destroyed, so tasks still running are joined while the
// audio system and its backend exist.
Harness::~Harness() {
  shell->release_handlers();
}

CommandAnswer PageCall::wait() {
  std::unique_lock<std::mutex> held(mutex);
  // Returns at once if the answer is already there, and the answer is kept, so waiting twice gives
  // it twice. The time limit turns a lost answer into an error instead of a hung test.
  answered.wait_for(held, std::chrono::seconds(30), [&] { return answer.has_value(); });
  if (!answer) return err("no answer within 30 s");
  return *answer;
}

std::shared_ptr<PageCall> invoke(const std::shared_ptr<FakeShell>& shell,
                                 const AudioBackend& backend, std::string name,
                                 nlohmann::ordered_json arguments) {
  auto call = std::make_shared<PageCall>();
  Invocation invocation;
  invocation.name = std::move(name);
  invocation.arguments = std::move(arguments);
  invocation.app = App(shell);
  // The closure shares ownership of the call, so an answer that comes after the test has let go of
  // it still has somewhere to go.
  invocation.respond = [call](CommandAnswer answer) {
    // One counter serves all calls, so answered_as gives the order of the answers: the call
    // answered first gets the lower number. It is not reset between tests, so only compare the
    // numbers with each other.
    static std::atomic<int> answers{0};
    std::lock_guard<std::mutex> held(call->mutex);
    call->answer = std::move(answer);
    call->answered_as = ++answers;
    call->answered.notify_all();
  };
  // No lock is held here, because the answer may come before dispatch_command returns and respond
  // takes the call's mutex.
  call->handled = vexolin_lib::dispatch_command(backend, std::move(invocation));
  return call;
}

}  // namespace vexolin_test
