#pragma once
// Which notifications of the tray icon open or close the panel. A click comes as the button's
// release; the same icon chosen with the keyboard (NIN_KEYSELECT, which Enter can send twice)
// or selected with the mouse and then Enter (NIN_SELECT, which also follows a click's release)
// is one more way of the same gesture, and so is a double click's second release. Whatever
// comes within the double-click time after the last activation belongs to it: a double click
// opens the panel, never opens and closes it at once.

#include <windows.h>

namespace vexolin_lib::platform::windows_backend {

class TrayActivationFilter {
 public:
  // Whether this notification activates the icon; `now_ms` a tick count.
  bool accept(DWORD now_ms, DWORD double_click_ms) {
    const bool same_gesture = active_ && now_ms - last_ms_ < double_click_ms;
    if (same_gesture) return false;
    active_ = true;
    last_ms_ = now_ms;
    return true;
  }

 private:
  bool active_ = false;
  DWORD last_ms_ = 0;
};

}  // namespace vexolin_lib::platform::windows_backend
