#pragma once
// Which notifications of the tray icon open or close the panel. A click comes as the button's
// release; the same icon chosen with the keyboard (NIN_KEYSELECT, which Enter can send twice)
// or selected with the mouse and then Enter (NIN_SELECT, which also follows a click's release)
// is one more way of the same gesture. Only a release starts a gesture of its own: a selection
// within the double-click time after the last activation belongs to it.

#include <windows.h>

namespace vexolin_lib::platform::windows_backend {

enum class TrayActivation { button_release, select };

class TrayActivationFilter {
 public:
  // Whether this notification activates the icon; `now_ms` a tick count.
  bool accept(TrayActivation kind, DWORD now_ms, DWORD double_click_ms) {
    const bool echo =
        kind == TrayActivation::select && active_ && now_ms - last_ms_ < double_click_ms;
    if (echo) return false;
    active_ = true;
    last_ms_ = now_ms;
    return true;
  }

 private:
  bool active_ = false;
  DWORD last_ms_ = 0;
};

}  // namespace vexolin_lib::platform::windows_backend
