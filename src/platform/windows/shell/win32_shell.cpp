/*
 * Runs the program's life on Windows: claims the single instance, builds the UI thread object,
 * runs its loop and makes the popup and the tray icon on it. Only a first start gets past the
 * claim in run(), which then publishes the UI thread in ui_, calls `started` and enters the loop.
 * post(), make_popup() and make_tray() reach the UI thread through that pointer; the last two
 * dereference it unchecked, so they must be called while run() is in progress, for example from
 * `started`.
 */
#include "platform/windows/shell/win32_shell.hpp"

#include <atomic>
#include <memory>

#include "platform/windows/shell/popup_window.hpp"
#include "platform/windows/shell/ui_thread.hpp"
#include "platform/windows/shell/webview2_page_host.hpp"
#include "platform/windows/system/single_instance.hpp"
#include "platform/windows/system/windows_system.hpp"
#include "platform/windows/system/windows_text.hpp"

namespace vexolin_lib::platform::windows_backend {
namespace {

std::string working_directory() {
  wchar_t directory[MAX_PATH];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, directory);
  // When the buffer is too small, GetCurrentDirectoryW returns the size it needs, which is at
  // least MAX_PATH, so the upper bound rejects a path that was never written. Failure (0) gives an
  // empty string too.
  return length > 0 && length < MAX_PATH ? from_wide(std::wstring_view(directory, length))
                                         : std::string();
}

class Win32Shell : public NativeShell {
 public:
  Win32Shell(std::vector<std::string> command_line, PageHostFactory page_host, NotifyCall notify)
      : command_line_(std::move(command_line)),
        page_host_(std::move(page_host)),
        notify_(std::move(notify)),
        system_(make_windows_system()) {}

  System& system() override { return *system_; }

  Result<int> run(const AppConfig& config, SecondStart second_start,
                  std::function<Status()> started) override {
    // A second start hands over and ends before any window or thread of the program exists.
    auto claim = claim_single_instance(config.identifier, command_line_, working_directory(),
                                       std::move(second_start));
    if (!claim) return err(claim.error().message);
    if (!claim.value().first) return 0;
    // Declared after `claim`, so destroyed before it: the instance stays claimed until the UI
    // thread object is gone.
    UiThread ui;
    ui_ = &ui;
    auto status = started();
    // When `started` fails the loop is never entered, and its error becomes the result of run().
    const Result<int> ran = status ? Result<int>(ui.run()) : Result<int>(err(status.error()));
    ui_ = nullptr;
    return ran;
  }

  // A task posted before the loop or after it never runs.
  void post(std::function<void()> task) override {
    if (UiThread* ui = ui_) ui->post(std::move(task));
  }

  // WM_QUIT goes to the calling thread's queue, so this must be called on the thread that runs the
  // loop.
  void quit(int status) override { PostQuitMessage(status); }

  Result<std::shared_ptr<NativePopup>> make_popup(const AppConfig& config,
                                                  PopupEvents events) override {
    // Without a factory the caller gets an error rather than a call through an empty function.
    auto host = page_host_ ? page_host_() : Result<std::unique_ptr<PageHost>>(err("no page host"));
    if (!host) return err(host.error());
    auto popup =
        std::make_shared<Win32PopupWindow>(*ui_, std::move(host).value(), std::move(events));
    if (auto created = popup->create(config.window_size, config.product_name, config.page);
        !created)
      return err(created.error());
    return std::shared_ptr<NativePopup>(popup);
  }

  Result<std::shared_ptr<NativeTray>> make_tray(const TrayIconSpec& spec,
                                                TrayEvents events) override {
    auto icon = make_notification_icon(*ui_, spec, std::move(events), notify_);
    if (!icon) return err(icon.error());
    return std::shared_ptr<NativeTray>(icon.value());
  }

 private:
  std::vector<std::string> command_line_;
  PageHostFactory page_host_;
  NotifyCall notify_;
  std::unique_ptr<System> system_;
  // Points at a local of run(), and is null before and after the loop's lifetime.
  std::atomic<UiThread*> ui_ = nullptr;
};

}  // namespace

std::unique_ptr<NativeShell> make_win32_shell(std::vector<std::string> command_line,
                                              PageHostFactory page_host, NotifyCall notify) {
  return std::make_unique<Win32Shell>(std::move(command_line), std::move(page_host),
                                      std::move(notify));
}

}  // namespace vexolin_lib::platform::windows_backend

namespace vexolin_lib::platform {

std::unique_ptr<NativeShell> make_native_shell(std::vector<std::string> command_line) {
  return windows_backend::make_win32_shell(
      std::move(command_line), []() -> Result<std::unique_ptr<windows_backend::PageHost>> {
        return windows_backend::make_webview2_page_host();
      });
}

}  // namespace vexolin_lib::platform
