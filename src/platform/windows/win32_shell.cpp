/*
 * Runs the program's shell on Windows. The builder collects hooks, claims the single instance,
 * creates the popup on the UI thread, runs the setup hook and enters the message loop; the shell
 * it makes is what handlers reach through App. The tray icon and the menu handler are shared under
 * mutex_, and an exit request is posted to the UI thread. Callbacks given to the icon and the
 * window hold the shell weakly, because the shell owns both and a strong pointer would form a
 * cycle.
 */
#include "platform/windows/win32_shell.hpp"

#include <png.h>

#include <atomic>
#include <exception>
#include <future>
#include <mutex>

#include "base/work_pool.hpp"
#include "platform/windows/notification_icon.hpp"
#include "platform/windows/popup_window.hpp"
#include "platform/windows/single_instance.hpp"
#include "platform/windows/ui_thread.hpp"
#include "platform/windows/webview2_page_host.hpp"
#include "platform/windows/windows_system.hpp"
#include "platform/windows/windows_text.hpp"

namespace vexolin_lib::platform::windows_backend {
namespace {

Result<Image> decode_png(std::span<const std::uint8_t> png) {
  png_image reader{};
  reader.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&reader, png.data(), png.size()))
    return err(std::string(reader.message));
  reader.format = PNG_FORMAT_RGBA;
  Image image;
  image.width = reader.width;
  image.height = reader.height;
  // The size depends on the format, so the format is set first. With four bytes per RGBA pixel, a
  // 16 by 16 image needs 1024 bytes.
  image.rgba.resize(PNG_IMAGE_SIZE(reader));
  // A row stride of 0 asks libpng for tightly packed rows, the layout for which the buffer was
  // sized.
  if (!png_image_finish_read(&reader, nullptr, image.rgba.data(), 0, nullptr)) {
    std::string message = reader.message;
    png_image_free(&reader);
    return err(message);
  }
  return image;
}

// Must be owned by a shared_ptr, since weak_from_this would otherwise be empty and the callbacks
// would do nothing. start has to come before create_window and build_tray_icon, which both
// dereference ui_.
class Win32Shell : public Shell, public std::enable_shared_from_this<Win32Shell> {
 public:
  explicit Win32Shell(NotifyCall notify)
      : system_(make_windows_system()), notify_(std::move(notify)) {}

  ManagedStates& states() override { return states_; }
  System& system() override { return *system_; }

  std::shared_ptr<Window> window(std::string_view label) override {
    return label == "main" ? popup_ : nullptr;
  }
  std::shared_ptr<TrayIcon> tray_icon(std::string_view id) override {
    std::lock_guard held(mutex_);
    return tray_ && tray_id_ == id ? tray_ : nullptr;
  }
  Result<Image> image_from_png(std::span<const std::uint8_t> png) override {
    return decode_png(png);
  }

  Status build_tray_icon(TrayIconSpec spec) override {
    // Copied now, because spec is moved into the icon before the id is stored.
    const std::string id = spec.id;
    std::weak_ptr<Win32Shell> self = weak_from_this();
    auto tray = make_notification_icon(*ui_, std::move(spec),
                                       {[self](std::string_view item) {
                                          if (auto shell = self.lock()) shell->menu_event(item);
                                        },
                                        [self] {
                                          if (auto shell = self.lock()) shell->request_exit(0);
                                        },
                                        notify_});
    if (!tray) return err(tray.error());
    // Taken only after the icon is made, so creation never runs under the lock. A failed build
    // returns earlier and leaves the previous icon and id in place.
    std::lock_guard held(mutex_);
    tray_ = tray.value();
    tray_id_ = id;
    return {};
  }

  void on_menu_event(std::function<void(std::string_view)> handler) override {
    std::lock_guard held(mutex_);
    menu_handler_ = std::move(handler);
  }

  Status emit_to_page(std::string_view event, const nlohmann::ordered_json& payload) override {
    if (!popup_) return err("window missing");
    popup_->emit(event, payload);
    return {};
  }
  Status eval_in_page(std::string_view script) override {
    if (!popup_) return err("window missing");
    popup_->evaluate(std::string(script));
    return {};
  }

  void spawn_async(std::function<void()> task) override { async_pool_.submit(std::move(task)); }

  Status run_blocking(std::function<void()> work) override {
    // Blocking work has a pool of its own, so it does not take workers from the tasks of
    // spawn_async. The caller waits here until the work is done.
    return blocking_pool_.run_and_wait(std::move(work));
  }

  // The icon goes first, on the UI thread: an icon left to the end of the process stays in
  // the taskbar until the mouse passes over it.
  void request_exit(int status) override {
    // Before start there is no message loop to end, so the request does nothing.
    if (!ui_) return;
    std::weak_ptr<Win32Shell> self = weak_from_this();
    // PostQuitMessage ends the loop of the thread that calls it, so it has to run on the UI
    // thread. The quit follows even when the shell is already gone.
    ui_->post([self, status] {
      if (auto shell = self.lock()) shell->remove_tray();
      PostQuitMessage(status);
    });
  }

  // Can run twice in one exit, from request_exit and again after the loop, and tray_ stays set in
  // between. The icon's remove therefore has to accept a second call.
  void remove_tray() {
    std::shared_ptr<NotificationIcon> tray;
    {
      std::lock_guard held(mutex_);
      tray = tray_;
    }
    if (tray) tray->remove();
  }

  // The UiThread is a local of build_and_run and is only borrowed here, so ui_ is meant for use
  // while that method runs.
  void start(UiThread& ui) { ui_ = &ui; }

  Status create_window(const AppConfig& config, CommandHandler handler,
                       std::unique_ptr<PageHost> host) {
    std::weak_ptr<Win32Shell> self = weak_from_this();
    popup_ = std::make_shared<Win32PopupWindow>(*ui_, std::move(host), std::move(handler),
                                                [self] { return App(self.lock()); });
    return popup_->create(config.window_size, config.product_name);
  }

 private:
  void menu_event(std::string_view item) {
    std::function<void(std::string_view)> handler;
    {
      std::lock_guard held(mutex_);
      // Copied under the lock and called outside it. The handler may then call tray_icon or
      // on_menu_event, which lock the same non-recursive mutex.
      handler = menu_handler_;
    }
    if (handler) handler(item);
  }

  ManagedStates states_;
  std::unique_ptr<System> system_;
  NotifyCall notify_;
  WorkPool async_pool_;
  WorkPool blocking_pool_;
  UiThread* ui_ = nullptr;
  std::shared_ptr<Win32PopupWindow> popup_;
  std::mutex mutex_;
  std::shared_ptr<NotificationIcon> tray_;
  std::string tray_id_;
  std::function<void(std::string_view)> menu_handler_;
};

std::string working_directory() {
  wchar_t directory[MAX_PATH];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, directory);
  // On success the length leaves out the terminator. If the buffer is too small, the call returns
  // the size it needs, which is MAX_PATH or more, and 0 means failure; both give an empty string.
  return length > 0 && length < MAX_PATH ? from_wide(std::wstring_view(directory, length))
                                         : std::string();
}

// The setters only store what they are given; nothing takes effect until build_and_run.
class Win32ShellBuilder : public ShellBuilder {
 public:
  Win32ShellBuilder(std::vector<std::string> command_line, PageHostFactory page_host,
                    NotifyCall notify)
      : shell_(std::make_shared<Win32Shell>(std::move(notify))),
        command_line_(std::move(command_line)),
        page_host_(std::move(page_host)) {}

  void single_instance(SecondInstanceHandler handler) override {
    second_instance_ = std::move(handler);
  }
  ManagedStates& states() override { return shell_->states(); }
  void setup(SetupHook hook) override { setup_ = std::move(hook); }
  void command_handler(CommandHandler handler) override { handler_ = std::move(handler); }

  Result<int> build_and_run(const AppConfig& config) override {
    // A second start hands over and ends before any window or thread of the program exists.
    auto shell = shell_;
    // The callback below captures copies of the shell and the handler instead of the builder, and
    // without a handler a second start is ignored.
    auto handler = second_instance_;
    auto claim = claim_single_instance(
        config.identifier, command_line_, working_directory(),
        [shell, handler](std::vector<std::string> arguments, std::string directory) {
          if (handler) handler(App(shell), std::move(arguments), std::move(directory));
        });
    if (!claim) return err(claim.error().message);
    if (!claim.value().first) return 0;

    // Makes the calling thread the UI thread, so build_and_run must be called on the thread that
    // is to run the loop.
    UiThread ui;
    shell_->start(ui);
    auto host = page_host_ ? page_host_() : Result<std::unique_ptr<PageHost>>(err("no page host"));
    if (!host) return err(host.error());
    if (auto created = shell_->create_window(config, handler_, std::move(host).value()); !created)
      return err(created.error());
    // The window exists by now but the loop has not started, so tasks that the hook posts to the
    // UI thread wait until run.
    if (setup_) {
      if (auto status = setup_(App(shell_)); !status)
        return err("the setup hook failed: " + status.error());
    }
    const int status = ui.run();
    // Whatever ended the loop, the icon does not outlive it.
    shell_->remove_tray();
    return status;
  }

 private:
  std::shared_ptr<Win32Shell> shell_;
  std::vector<std::string> command_line_;
  PageHostFactory page_host_;
  SecondInstanceHandler second_instance_;
  SetupHook setup_;
  CommandHandler handler_;
};

}  // namespace

std::unique_ptr<ShellBuilder> make_win32_shell_builder(std::vector<std::string> command_line,
                                                       PageHostFactory page_host,
                                                       NotifyCall notify) {
  return std::make_unique<Win32ShellBuilder>(std::move(command_line), std::move(page_host),
                                             std::move(notify));
}

}  // namespace vexolin_lib::platform::windows_backend

namespace vexolin_lib::platform {

std::unique_ptr<ShellBuilder> make_shell_builder(std::vector<std::string> command_line) {
  // The lambda puts off making the page host until build_and_run has won the single-instance
  // claim. A second start thus ends without looking for the web view runtime.
  return windows_backend::make_win32_shell_builder(
      std::move(command_line), []() -> Result<std::unique_ptr<windows_backend::PageHost>> {
        return windows_backend::make_webview2_page_host();
      });
}

}  // namespace vexolin_lib::platform
