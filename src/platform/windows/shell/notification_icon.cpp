#include "platform/windows/shell/notification_icon.hpp"

#include <shellapi.h>
#include <windowsx.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/windows/shell/frame_slot.hpp"
#include "platform/windows/shell/icon_image.hpp"
#include "platform/windows/shell/tray_activation.hpp"
#include "platform/windows/system/window_class.hpp"
#include "platform/windows/system/windows_text.hpp"

namespace vexolin_lib::platform::windows_backend {
namespace {

constexpr UINT kFirstMenuCommand = 100;
constexpr UINT_PTR kAddRetryTimer = 1;
constexpr UINT_PTR kFrameRetryTimer = 2;

// Whether the last input the open menu took was Escape. A menu's own message loop shows every
// message to the thread's message filter before it acts on it: the key or click that ended the
// menu is the last one seen.
thread_local bool t_menu_left_with_escape = false;

LRESULT CALLBACK watch_menu_input(int code, WPARAM wparam, LPARAM lparam) {
  if (code == MSGF_MENU) {
    const auto* message = reinterpret_cast<const MSG*>(lparam);
    if (message->message == WM_KEYDOWN || message->message == WM_SYSKEYDOWN)
      t_menu_left_with_escape = message->wParam == VK_ESCAPE;
    else if ((message->message >= WM_LBUTTONDOWN && message->message <= WM_MBUTTONDBLCLK) ||
             (message->message >= WM_NCLBUTTONDOWN && message->message <= WM_NCMBUTTONDBLCLK))
      t_menu_left_with_escape = false;
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

class ShellNotificationIcon : public NotificationIcon,
                              public std::enable_shared_from_this<ShellNotificationIcon> {
 public:
  ShellNotificationIcon(UiThread& ui, TrayIconSpec spec, TrayEvents events, NotifyCall notify,
                        IconSideCall icon_side)
      : ui_(ui),
        spec_(std::move(spec)),
        events_(std::move(events)),
        notify_(std::move(notify)),
        icon_side_of_(std::move(icon_side)) {
    if (!notify_)
      notify_ = [](DWORD message, NOTIFYICONDATAW* data) {
        return Shell_NotifyIconW(message, data);
      };
    if (!icon_side_of_) icon_side_of_ = small_icon_side;
    image_ = spec_.image;
  }

  ~ShellNotificationIcon() override {
    if (window_) {
      remove();
      DestroyWindow(window_);
    }
    if (icon_) DestroyIcon(icon_);
  }

  // Whatever the calls before said, the icon may be on the taskbar (an add that timed out in
  // the shell was applied all the same): it is deleted in any case.
  void remove() override {
    if (!window_) return;
    KillTimer(window_, kAddRetryTimer);
    KillTimer(window_, kFrameRetryTimer);
    removed_ = true;
    NOTIFYICONDATAW data = base_data();
    notify_(NIM_DELETE, &data);
    added_ = false;
  }

  Status create() {
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    register_window_class(kTrayWindowClass, receive);
    // A hidden top-level window, not a message-only one: only those hear TaskbarCreated.
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayWindowClass, L"Vexolin", WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window_) return err(last_error().message);
    icon_side_ = icon_side_of_(window_);
    icon_ = icon_from_image(scale_image(image_, icon_side_));
    add_or_retry();
    return {};
  }

  // Runs on the renderer's thread. The picture waits in the one slot for the UI thread, which
  // one wake-up at most is on its way to; a picture the taskbar did not take is said here, so
  // that the renderer offers the picture again.
  Status set_image(const Image& image) override {
    if (image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4 ||
        image.rgba.empty())
      return err("the picture could not be made into an icon");
    if (slot_.offer(image)) {
      std::weak_ptr<ShellNotificationIcon> self = weak_from_this();
      if (!ui_.post([self] {
            if (auto icon = self.lock()) icon->show_waiting_frame();
          }))
        slot_.wake_failed();
    }
    if (frame_refused_.exchange(false)) return err("the taskbar did not take the last picture");
    return {};
  }

 private:
  NOTIFYICONDATAW base_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kTrayIconId;
    return data;
  }

  // On the UI thread: the newest picture, made into an icon of the taskbar's size. One the
  // taskbar refused (a hung Explorer times the call out) is offered again a little later.
  void show_waiting_frame() {
    auto image = slot_.take();
    if (!image) return;
    HICON icon =
        icon_from_image(image->width == icon_side_ ? *image : scale_image(*image, icon_side_));
    if (!icon) return;
    if (added_) {
      NOTIFYICONDATAW data = base_data();
      data.uFlags = NIF_ICON;
      data.hIcon = icon;
      if (!notify_(NIM_MODIFY, &data)) {
        DestroyIcon(icon);
        frame_refused_ = true;
        if (slot_.give_back(std::move(*image)))
          SetTimer(window_, kFrameRetryTimer, kTrayFrameRetryMs, nullptr);
        return;
      }
    }
    if (icon_) DestroyIcon(icon_);
    icon_ = icon;
    image_ = std::move(*image);
  }

  // The last picture made again at the icon's size now, where that changed.
  void follow_icon_size() {
    const std::uint32_t side = icon_side_of_(window_);
    if (side == 0 || side == icon_side_) return;
    icon_side_ = side;
    HICON icon = icon_from_image(scale_image(image_, icon_side_));
    if (!icon) return;
    if (added_) {
      NOTIFYICONDATAW data = base_data();
      data.uFlags = NIF_ICON;
      data.hIcon = icon;
      notify_(NIM_MODIFY, &data);
    }
    if (icon_) DestroyIcon(icon_);
    icon_ = icon;
  }

  bool add() {
    NOTIFYICONDATAW data = base_data();
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = kTrayCallback;
    data.hIcon = icon_;
    const std::wstring tip = to_wide(spec_.tooltip);
    wcsncpy(data.szTip, tip.c_str(), std::size(data.szTip) - 1);
    // An add reported failed may have been applied (the shell gives up waiting after a few
    // seconds): an icon that takes a modify is there.
    if (!notify_(NIM_ADD, &data) && !notify_(NIM_MODIFY, &data)) return false;
    data.uVersion = NOTIFYICON_VERSION_4;
    notify_(NIM_SETVERSION, &data);
    added_ = true;
    return true;
  }

  // The taskbar may not be there yet (at log-on), or be restarting: ask again every second
  // until it takes the icon. Never after the icon was removed for good.
  void add_or_retry() {
    if (removed_) return;
    if (add())
      KillTimer(window_, kAddRetryTimer);
    else
      SetTimer(window_, kAddRetryTimer, kTrayAddRetryMs, nullptr);
  }

  POINT icon_anchor(POINT notified) const {
    NOTIFYICONIDENTIFIER identifier{};
    identifier.cbSize = sizeof identifier;
    identifier.hWnd = window_;
    identifier.uID = kTrayIconId;
    RECT icon{};
    const bool known = SUCCEEDED(Shell_NotifyIconGetRect(&identifier, &icon));
    return key_select_anchor(known ? &icon : nullptr, notified);
  }

  void deliver(TrayEventKind kind, MouseButton button, ButtonState state, POINT at) {
    if (!events_.event) return;
    TrayEvent event;
    event.kind = kind;
    event.button = button;
    event.state = state;
    event.position = {static_cast<double>(at.x), static_cast<double>(at.y)};
    events_.event(event);
  }

  void show_menu(POINT at) {
    HMENU menu = CreatePopupMenu();
    for (std::size_t i = 0; i < spec_.menu.size(); ++i) {
      const MenuItem& item = spec_.menu[i];
      if (item.kind == MenuItemKind::separator) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        continue;
      }
      const UINT flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED);
      AppendMenuW(menu, flags, kFirstMenuCommand + i, to_wide(item.text).c_str());
    }
    // The menu closes when the user clicks elsewhere only if our window is in the foreground,
    // and the message after it lets the menu go away properly.
    SetForegroundWindow(window_);
    t_menu_left_with_escape = false;
    HHOOK watch = SetWindowsHookExW(WH_MSGFILTER, watch_menu_input, nullptr, GetCurrentThreadId());
    const UINT chosen = static_cast<UINT>(TrackPopupMenuEx(
        menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, window_, nullptr));
    if (watch) UnhookWindowsHookEx(watch);
    PostMessageW(window_, WM_NULL, 0, 0);
    DestroyMenu(menu);
    // Left with Escape (not with a click elsewhere, which gives the focus to what was clicked):
    // the notification area gets its keyboard focus back.
    if (chosen == 0 && t_menu_left_with_escape) {
      NOTIFYICONDATAW data = base_data();
      notify_(NIM_SETFOCUS, &data);
    }
    if (chosen < kFirstMenuCommand || chosen - kFirstMenuCommand >= spec_.menu.size()) return;
    if (events_.chosen) events_.chosen(chosen - kFirstMenuCommand);
  }

  static LRESULT CALLBACK receive(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = window_owner<ShellNotificationIcon>(window, message, lparam);
    if (self && message == self->taskbar_created_ && message != 0) {
      // A new taskbar: what it holds of ours is not known, so the icon is deleted and added.
      NOTIFYICONDATAW data = self->base_data();
      self->notify_(NIM_DELETE, &data);
      self->added_ = false;
      self->follow_icon_size();
      self->add_or_retry();
      return 0;
    }
    if (self &&
        (message == WM_DPICHANGED || message == WM_DISPLAYCHANGE || message == WM_SETTINGCHANGE)) {
      self->follow_icon_size();
      return DefWindowProcW(window, message, wparam, lparam);
    }
    if (self && message == WM_TIMER && wparam == kAddRetryTimer) {
      self->add_or_retry();
      return 0;
    }
    if (self && message == WM_TIMER && wparam == kFrameRetryTimer) {
      KillTimer(window, kFrameRetryTimer);
      self->show_waiting_frame();
      return 0;
    }
    if (self && message == kTrayCallback) {
      // Version 4: the event in the low word of lParam, the anchor point in wParam.
      const POINT at{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
      switch (LOWORD(lparam)) {
        case WM_LBUTTONDOWN:
          self->deliver(TrayEventKind::click, MouseButton::left, ButtonState::pressed, at);
          break;
        case WM_LBUTTONUP:
          if (self->activations_.accept(GetTickCount(), GetDoubleClickTime()))
            self->deliver(TrayEventKind::click, MouseButton::left, ButtonState::released, at);
          break;
        case WM_RBUTTONUP:
          self->deliver(TrayEventKind::click, MouseButton::right, ButtonState::released, at);
          break;
        case NIN_SELECT:
        case NIN_KEYSELECT: {
          // Chosen with the keyboard, or selected with the mouse and then Enter: a left click
          // at the icon, unless it is the echo of the click or choice just made.
          if (!self->activations_.accept(GetTickCount(), GetDoubleClickTime())) break;
          const POINT anchor = self->icon_anchor(at);
          self->deliver(TrayEventKind::click, MouseButton::left, ButtonState::pressed, anchor);
          self->deliver(TrayEventKind::click, MouseButton::left, ButtonState::released, anchor);
          break;
        }
        case WM_CONTEXTMENU:
          self->show_menu(at);
          break;
        default:
          break;
      }
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  UiThread& ui_;
  TrayIconSpec spec_;
  TrayEvents events_;
  NotifyCall notify_;
  IconSideCall icon_side_of_;
  Image image_;  // the last picture shown, for a new size
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  UINT taskbar_created_ = 0;
  std::uint32_t icon_side_ = 16;
  FrameSlot slot_;
  std::atomic<bool> frame_refused_{false};
  TrayActivationFilter activations_;
  bool added_ = false;
  bool removed_ = false;
};

}  // namespace

POINT key_select_anchor(const RECT* icon, POINT notified) {
  if (!icon || icon->right <= icon->left || icon->bottom <= icon->top) return notified;
  return {icon->left + (icon->right - icon->left) / 2, icon->top + (icon->bottom - icon->top) / 2};
}

Result<std::shared_ptr<NotificationIcon>> make_notification_icon(UiThread& ui,
                                                                 const TrayIconSpec& spec,
                                                                 TrayEvents events,
                                                                 NotifyCall notify,
                                                                 IconSideCall icon_side) {
  using Made = Result<std::shared_ptr<NotificationIcon>>;
  return ui.call<Made>([&]() -> Made {
    auto icon = std::make_shared<ShellNotificationIcon>(ui, spec, std::move(events),
                                                        std::move(notify), std::move(icon_side));
    if (auto created = icon->create(); !created) return err(created.error());
    return std::shared_ptr<NotificationIcon>(icon);
  });
}

}  // namespace vexolin_lib::platform::windows_backend
