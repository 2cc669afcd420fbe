#pragma once
// The window "main" on Windows: a frameless, topmost tool window without a taskbar button,
// holding the page host. Its sizes and positions are logical pixels times its monitor's scale.

#include <windows.h>

#include <memory>
#include <mutex>
#include <vector>

#include "app/page_bridge.hpp"
#include "platform/shell.hpp"
#include "platform/windows/page_host.hpp"
#include "platform/windows/ui_thread.hpp"

namespace vexolin_lib::platform::windows_backend {

inline constexpr wchar_t kPopupClassName[] = L"Vexolin.Popup";

class Win32PopupWindow : public Window, public std::enable_shared_from_this<Win32PopupWindow> {
 public:
  Win32PopupWindow(UiThread& ui, std::unique_ptr<PageHost> host, CommandHandler dispatch,
                   std::function<App()> app);
  ~Win32PopupWindow() override;
  // Creates the window hidden and attaches the page host, on the UI thread.
  Status create(LogicalSize size, const std::string& title);

  Result<double> scale_factor() override;
  Status set_size(LogicalSize size, double scale) override;
  Status set_position(LogicalPoint position, double scale) override;
  Status show() override;
  Status hide() override;
  Status focus() override;
  Result<bool> is_visible() override;
  Result<bool> is_focused() override;
  void listen(WindowEventListener listener) override;

  void emit(std::string_view event, const nlohmann::ordered_json& payload);
  void evaluate(const std::string& script);
  HWND handle() const { return window_; }

 private:
  static LRESULT CALLBACK receive(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // Whether a listener refused the close.
  bool deliver(WindowEventKind kind);
  double scale() const;

  UiThread& ui_;
  std::unique_ptr<PageHost> host_;
  std::shared_ptr<PageBridge> bridge_;
  std::function<App()> app_;
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::vector<WindowEventListener> listeners_;
};

}  // namespace vexolin_lib::platform::windows_backend
