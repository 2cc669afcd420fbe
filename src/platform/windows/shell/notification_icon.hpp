#pragma once
// The tray icon on Windows: a notification-area icon (version 4) whose messages come to a
// hidden window of its own. A left click, or the icon chosen with the keyboard, reports its
// anchor in physical pixels; a right click opens the menu. An icon the taskbar refused (at
// log-on it is often not there yet) is added again every second until it is taken, and the
// icon comes back whenever Explorer restarts. It is removed before the program ends: Windows
// would otherwise keep a dead icon until the mouse passes over it.

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/native_shell.hpp"
#include "platform/windows/shell/ui_thread.hpp"

namespace vexolin_lib::platform::windows_backend {

inline constexpr wchar_t kTrayWindowClass[] = L"Vexolin.Tray";
inline constexpr UINT kTrayCallback = WM_APP + 2;
inline constexpr UINT kTrayIconId = 1;
inline constexpr UINT kTrayAddRetryMs = 1000;
inline constexpr UINT kTrayFrameRetryMs = 500;

// Shell_NotifyIconW, or a test's stand-in for it.
using NotifyCall = std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)>;
// The icon's side for the icon's window (`small_icon_side`), or a test's stand-in.
using IconSideCall = std::function<std::uint32_t(HWND window)>;

class NotificationIcon : public NativeTray {};

// Where the panel is anchored when the icon is chosen with the keyboard: the middle of the
// icon where the shell tells its rectangle, else the anchor the notification carried.
POINT key_select_anchor(const RECT* icon, POINT notified);

// Creates the icon on the UI thread. Failing to add it to the notification area is not an
// error: it is added as soon as the taskbar takes it. `notify` is Shell_NotifyIconW when empty.
// The icon's size is asked again whenever it may have changed: a new DPI, a display change, a
// restarted Explorer (which a sign-in at another scale brings).
Result<std::shared_ptr<NotificationIcon>> make_notification_icon(UiThread& ui,
                                                                 const TrayIconSpec& spec,
                                                                 TrayEvents events,
                                                                 NotifyCall notify = {},
                                                                 IconSideCall icon_side = {});

}  // namespace vexolin_lib::platform::windows_backend
