#include "platform/windows/shell/popup_window.hpp"

#include <dwmapi.h>

#include <cmath>

#include "platform/windows/system/window_class.hpp"
#include "platform/windows/system/windows_text.hpp"

namespace vexolin_lib::platform::windows_backend {
namespace {

Status ok() {
  return {};
}

int to_physical(double logical, double scale) {
  return static_cast<int>(std::lround(logical * scale));
}

}  // namespace

void make_see_through(HWND window, const CompositorCalls& compositor) {
  const MARGINS whole_client_area{-1, -1, -1, -1};
  compositor.extend_frame(window, &whole_client_area);
  compositor.set_attribute(window, kWindowCornerPreference, &kCornerRound, sizeof kCornerRound);
}

Win32PopupWindow::Win32PopupWindow(UiThread& ui, std::unique_ptr<PageHost> host, PopupEvents events)
    : ui_(ui), host_(std::move(host)), events_(std::move(events)) {}

Win32PopupWindow::~Win32PopupWindow() {
  if (window_) DestroyWindow(window_);
}

Status Win32PopupWindow::create(LogicalSize size, const std::string& title,
                                const PageContent& page) {
  return ui_.call<Status>([&]() -> Status {
    // Black is what the compositor's frame turns transparent (make_see_through).
    register_window_class(kPopupClassName, receive,
                          static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)),
                          LoadCursorW(nullptr, IDC_ARROW));
    // Created at the system's scale; placement gives it its size on its monitor.
    const double scale = GetDpiForSystem() / 96.0;
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kPopupClassName,
                              to_wide(title).c_str(), WS_POPUP, 0, 0,
                              to_physical(size.width, scale), to_physical(size.height, scale),
                              nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window_) return err(last_error().message);
    make_see_through(window_);
    PageHostEvents events;
    events.message = events_.page_message;
    events.escape_not_taken = events_.escape;
    auto attached = host_->attach(window_, page, std::move(events));
    if (!attached) return attached;
    RECT client{};
    GetClientRect(window_, &client);
    host_->resize(client);
    return ok();
  });
}

double Win32PopupWindow::scale() const {
  const UINT dpi = window_ ? GetDpiForWindow(window_) : 0;
  return dpi ? dpi / 96.0 : 1.0;
}

Result<double> Win32PopupWindow::scale_factor() {
  return ui_.call<Result<double>>([this] { return Result<double>(scale()); });
}

// Physical pixels at the scale of the monitor the window is meant for: moved there from a
// monitor of another scale, the window keeps them (its WM_DPICHANGED suggestion is not taken).
Status Win32PopupWindow::set_size(LogicalSize size, double scale) {
  return ui_.call<Status>([this, size, scale]() -> Status {
    const int width = to_physical(size.width, scale), height = to_physical(size.height, scale);
    if (!SetWindowPos(window_, nullptr, 0, 0, width, height,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
      return err(last_error().message);
    return ok();
  });
}

Status Win32PopupWindow::set_position(LogicalPoint position, double scale) {
  return ui_.call<Status>([this, position, scale]() -> Status {
    if (!SetWindowPos(window_, nullptr, to_physical(position.x, scale),
                      to_physical(position.y, scale), 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
      return err(last_error().message);
    if (host_) host_->moved();
    return ok();
  });
}

// A window without its page would be an empty topmost rectangle that takes the focus: it is
// not shown while its page is being made, and its host shows it once the page is there.
Status Win32PopupWindow::show() {
  return ui_.call<Status>([this] {
    if (!host_ || host_->has_page()) ShowWindow(window_, SW_SHOW);
    if (host_) host_->shown();
    return ok();
  });
}

Status Win32PopupWindow::hide() {
  return ui_.call<Status>([this] {
    ShowWindow(window_, SW_HIDE);
    if (host_) host_->hidden();
    return ok();
  });
}

// A window not shown yet (its page still being made) is not activated: it would lose the
// activation to whatever the user does meanwhile, and that loss would hide the popup before it
// ever showed. Its host gives it the focus when it shows it.
Status Win32PopupWindow::focus() {
  return ui_.call<Status>([this] {
    if (!IsWindowVisible(window_)) {
      if (host_) host_->focus();
      return ok();
    }
    SetForegroundWindow(window_);
    SetFocus(window_);
    // The window may have had the focus already, and then heard no WM_SETFOCUS.
    if (host_) host_->focus();
    return ok();
  });
}

Result<bool> Win32PopupWindow::is_visible() {
  return ui_.call<Result<bool>>([this] { return Result<bool>(IsWindowVisible(window_) != 0); });
}

Result<bool> Win32PopupWindow::is_focused() {
  return ui_.call<Result<bool>>([this] { return Result<bool>(GetForegroundWindow() == window_); });
}

// The page's answers and events go to the page host on the UI thread, from whatever thread.
Status Win32PopupWindow::send_to_page(std::string text) {
  ui_.post([this, text = std::move(text)] {
    if (host_) host_->post(text);
  });
  return ok();
}

Status Win32PopupWindow::run_script(std::string script) {
  ui_.post([this, script = std::move(script)] {
    if (host_) host_->evaluate(script);
  });
  return ok();
}

LRESULT CALLBACK Win32PopupWindow::receive(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  auto* self = window_owner<Win32PopupWindow>(window, message, lparam);
  if (self) {
    switch (message) {
      case WM_ACTIVATE:
        self->events_.window_event(LOWORD(wparam) == WA_INACTIVE ? WindowEventKind::focus_lost
                                                                 : WindowEventKind::focus_gained);
        break;
      case WM_CLOSE:
        // Refused closes leave the window as it is; an unrefused one only hides it, since the
        // window lives as long as the program.
        if (!self->events_.window_event(WindowEventKind::close_requested))
          ShowWindow(window, SW_HIDE);
        return 0;
      case WM_SETFOCUS:
        // Focusing the window does not focus the page in it.
        if (self->host_) self->host_->focus();
        break;
      case WM_KEYDOWN:
        // The window's own keys: the page is not there to take them yet.
        if (wparam == VK_ESCAPE) {
          self->events_.escape();
          return 0;
        }
        break;
      case WM_SIZE:
        if (self->host_) {
          RECT client{};
          GetClientRect(window, &client);
          self->host_->resize(client);
        }
        break;
      default:
        break;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace vexolin_lib::platform::windows_backend
