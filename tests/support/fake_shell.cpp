#include "fake_shell.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include <png.h>

#include "app/commands.hpp"
#include "audio/capture_generation.hpp"
#include "audio/device_cache.hpp"
#include "popup/popup_window.hpp"
#include "simulated_audio_stack.hpp"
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

void FakeWindow::fail(std::set<std::string> operations) {
  expect_known(operations,
               {"set_size", "set_position", "show", "hide", "focus", "is_visible", "is_focused"});
  std::lock_guard<std::mutex> held(mutex_);
  failing_ = std::move(operations);
}

bool FakeWindow::failing(const std::string& name) {
  std::lock_guard<std::mutex> held(mutex_);
  return failing_.count(name) > 0;
}

Status FakeWindow::op(const std::string& name, const std::string& entry) {
  log_->add(entry);
  if (failing(name)) return err(name + " failed");
  return {};
}

Result<double> FakeWindow::scale_factor() {
  if (!scale) return err("scale unreadable");
  return *scale;
}

Status FakeWindow::set_size(LogicalSize s, double scale) {
  auto status =
      op("set_size", "set_size " + number(s.width) + "x" + number(s.height) + at_scale(scale));
  if (status) size = s;
  return status;
}

Status FakeWindow::set_position(LogicalPoint p, double scale) {
  auto status =
      op("set_position", "set_position " + number(p.x) + "," + number(p.y) + at_scale(scale));
  if (status) position = p;
  return status;
}

Status FakeWindow::show() {
  auto status = op("show", "show");
  if (status) visible = true;
  return status;
}

Status FakeWindow::hide() {
  auto status = op("hide", "hide");
  if (status) visible = false;
  return status;
}

Status FakeWindow::focus() {
  auto status = op("focus", "focus");
  if (status) focused = true;
  return status;
}

Result<bool> FakeWindow::is_visible() {
  if (failing("is_visible")) return err("is_visible failed");
  return visible.load();
}

Result<bool> FakeWindow::is_focused() {
  // The answer is settled before the query is counted: a test that waits for the count may
  // change the script at once without changing this answer.
  Result<bool> answer =
      failing("is_focused") ? Result<bool>(err("is_focused failed")) : Result<bool>(focused.load());
  ++focus_queries;
  return answer;
}

void FakeWindow::listen(WindowEventListener listener) {
  log_->add("listen");
  std::lock_guard<std::mutex> held(mutex_);
  listeners_.push_back(std::move(listener));
}

bool FakeWindow::deliver(WindowEventKind kind) {
  WindowEvent event{kind, false};
  std::vector<WindowEventListener> listeners;
  {
    std::lock_guard<std::mutex> held(mutex_);
    listeners = listeners_;
  }
  for (auto& listener : listeners) listener(event);
  return event.close_refused;
}

void FakeWindow::release_listeners() {
  std::lock_guard<std::mutex> held(mutex_);
  listeners_.clear();
}

Status FakeTrayIcon::set_image(const Image& image) {
  std::lock_guard<std::mutex> held(mutex_);
  if (images_.size() == 100) images_.erase(images_.begin());  // the renderer never stops
  images_.push_back(image);
  return {};
}

std::vector<Image> FakeTrayIcon::images() {
  std::lock_guard<std::mutex> held(mutex_);
  return images_;
}

WaitOutcome FakeNamedEvent::wait() {
  std::unique_lock<std::mutex> held(mutex_);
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

FakeShell::FakeShell(bool with_main_window) {
  system_.log = log;
  if (with_main_window) main_window = std::make_shared<FakeWindow>(log);
}

FakeShell::~FakeShell() {
  drain_async();
}

std::shared_ptr<Window> FakeShell::window(std::string_view label) {
  if (label == "main") return main_window;
  return nullptr;
}

std::shared_ptr<TrayIcon> FakeShell::tray_icon(std::string_view id) {
  std::lock_guard<std::mutex> held(tray_mutex);
  if (tray_spec && tray_spec->id == id) return tray;
  return nullptr;
}

Result<Image> FakeShell::image_from_png(std::span<const std::uint8_t> png) {
  if (failing.count("image")) return err("image decoding failed");
  auto image = decode_png(png);
  if (!image) return err("not a PNG image");
  return *image;
}

Status FakeShell::build_tray_icon(TrayIconSpec spec) {
  log->add("build_tray_icon");
  if (failing.count("build_tray_icon")) return err("tray icon could not be built");
  std::lock_guard<std::mutex> held(tray_mutex);
  tray_spec = std::move(spec);
  tray = std::make_shared<FakeTrayIcon>();
  return {};
}

void FakeShell::on_menu_event(std::function<void(std::string_view)> handler) {
  menu_handler = std::move(handler);
}

Status FakeShell::emit_to_page(std::string_view event, const nlohmann::ordered_json& payload) {
  log->add("emit " + std::string(event) + " " + payload.dump());
  if (failing.count("emit")) return err("emit failed");
  return {};
}

Status FakeShell::eval_in_page(std::string_view script) {
  log->add("eval " + std::string(script));
  if (failing.count("eval")) return err("eval failed");
  return {};
}

void FakeShell::spawn_async(std::function<void()> task) {
  std::lock_guard<std::mutex> held(tasks_mutex_);
  tasks_.emplace_back(std::move(task));
}

Status FakeShell::run_blocking(std::function<void()> work) {
  if (failing.count("blocking")) return err("blocking task failed");
  bool failed = false;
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

void FakeShell::request_exit(int status) {
  exit_status = status;
}

void FakeShell::drain_async() {
  std::vector<std::thread> tasks;
  {
    std::lock_guard<std::mutex> held(tasks_mutex_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task.join();
}

void FakeShell::release_handlers() {
  drain_async();
  std::lock_guard<std::mutex> held(tray_mutex);
  tray_spec.reset();
  menu_handler = nullptr;
  if (main_window) main_window->release_listeners();
}

FakeShellBuilder::FakeShellBuilder(bool with_main_window)
    : shell(std::make_shared<FakeShell>(with_main_window)) {}

void FakeShellBuilder::single_instance(SecondInstanceHandler h) {
  second_instance_handler = std::move(h);
}

void FakeShellBuilder::setup(SetupHook hook) {
  setup_hook = std::move(hook);
}

void FakeShellBuilder::command_handler(CommandHandler h) {
  handler = std::move(h);
}

Result<int> FakeShellBuilder::build_and_run(const AppConfig& c) {
  if (build_error) return err(*build_error);
  if (another_instance_running) return 0;
  config = c;
  setup_ran = true;
  if (setup_hook) {
    auto status = setup_hook(App(shell));
    if (!status) return err("setup hook failed: " + status.error());
  }
  const auto deadline = std::chrono::steady_clock::now() + loop_timeout;
  while (shell->exit_status < 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return shell->exit_status < 0 ? 0 : shell->exit_status.load();
}

void register_states(ManagedStates& states) {
  states.manage<vexolin_lib::AudioCache>();
  states.manage<vexolin_lib::LastAnchor>();
  states.manage<vexolin_lib::SpectrumState>();
  states.manage<vexolin_lib::CaptureGen>();
}

Harness::Harness()
    : shell(std::make_shared<FakeShell>()),
      stack(SimulatedAudioStack::create()),
      backend(stack->backend()),
      app(shell) {
  register_states(shell->states());
}

Harness::~Harness() {
  shell->release_handlers();
}

CommandAnswer PageCall::wait() {
  std::unique_lock<std::mutex> held(mutex);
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
  invocation.respond = [call](CommandAnswer answer) {
    std::lock_guard<std::mutex> held(call->mutex);
    call->answer = std::move(answer);
    call->answered.notify_all();
  };
  call->handled = vexolin_lib::dispatch_command(backend, std::move(invocation));
  return call;
}

std::optional<Image> decode_png(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Image decoded;
  decoded.width = image.width;
  decoded.height = image.height;
  decoded.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return decoded;
}

void FakeShell::fail(std::set<std::string> operations) {
  expect_known(operations, {"emit", "eval", "build_tray_icon", "image", "blocking"});
  failing = std::move(operations);
}

}  // namespace vexolin_test
