#pragma once
// The popup on Windows: a frameless, topmost tool window without a taskbar button,
// holding the page host. Its sizes and positions are logical pixels times its monitor's scale.
// It is see-through wherever the page is transparent, with Windows 11's rounded corners, and
// the keyboard goes on into the page whenever it takes the focus.

#include <windows.h>
// After windows.h, which it needs.
#include <dwmapi.h>

#include <memory>

#include "platform/native_shell.hpp"
#include "platform/windows/shell/page_host.hpp"
#include "platform/windows/shell/ui_thread.hpp"

namespace vexolin_lib::platform::windows_backend {

inline constexpr wchar_t kPopupClassName[] = L"Vexolin.Popup";

// Windows 11's rounded corners; older systems ignore the attribute.
inline constexpr DWORD kWindowCornerPreference = 33;  // DWMWA_WINDOW_CORNER_PREFERENCE
inline constexpr DWORD kCornerRound = 2;              // DWMWCP_ROUND

// The compositor's calls that make the window see-through, or a test's stand-ins for them.
struct CompositorCalls {
  std::function<HRESULT(HWND, DWORD attribute, const void* value, DWORD size)> set_attribute =
      DwmSetWindowAttribute;
  std::function<HRESULT(HWND, const MARGINS*)> extend_frame = DwmExtendFrameIntoClientArea;
};

// A transparent page shows the window's own content behind it: the compositor's frame spreads
// over the whole client area, where the window's black background counts as fully
// transparent, so the desktop shows through outside the page's rounded panel and while it
// fades in. The window keeps the system's rounded corners.
void make_see_through(HWND window, const CompositorCalls& compositor = {});

class Win32PopupWindow : public NativePopup {
 public:
  Win32PopupWindow(UiThread& ui, std::unique_ptr<PageHost> host, PopupEvents events);
  ~Win32PopupWindow() override;
  // Creates the window hidden and attaches the page host, on the UI thread.
  // Makes the window, with `page` in its page host.
  Status create(LogicalSize size, const std::string& title, const PageContent& page);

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
  HWND handle() const { return window_; }

 private:
  static LRESULT CALLBACK receive(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  double scale() const;

  UiThread& ui_;
  std::unique_ptr<PageHost> host_;
  PopupEvents events_;
  HWND window_ = nullptr;
};

}  // namespace vexolin_lib::platform::windows_backend
