#pragma once
// The tray icon on Windows: a notification-area icon (version 4) whose messages come to a
// hidden window of its own. A left click reports the cursor's position in physical pixels, a
// right click opens the menu, and the icon comes back when Explorer restarts.

#include <windows.h>

#include <functional>
#include <memory>
#include <string_view>

#include "platform/shell.hpp"
#include "platform/windows/ui_thread.hpp"

namespace vexolin_lib::platform::windows_backend {

inline constexpr wchar_t kTrayWindowClass[] = L"Vexolin.Tray";
inline constexpr UINT kTrayCallback = WM_APP + 2;
inline constexpr UINT kTrayIconId = 1;

struct TrayCallbacks {
  std::function<void(std::string_view item)> on_menu;
  std::function<void()> on_quit;
};

// Creates the icon on the UI thread.
Result<std::shared_ptr<TrayIcon>> make_notification_icon(UiThread& ui, TrayIconSpec spec,
                                                         TrayCallbacks callbacks);

}  // namespace vexolin_lib::platform::windows_backend
