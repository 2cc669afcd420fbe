#pragma once
// What a desktop hands the program with a user's action on its tray icon, so that the window
// the action opens may take the keyboard focus: an activation token (GNOME Shell's, through the
// item's ProvideXdgActivationToken, good for X11 and Wayland windows alike) and the time of the
// action (a menu entry's click). Mutter keeps the focus from a window that is shown without
// either, as a window that would steal it from the user.

#include <cstdint>
#include <optional>
#include <string>

namespace vexolin_lib::platform::linux_backend {

struct UserActivation {
  std::string token;            // empty when none came
  std::uint32_t timestamp = 0;  // 0 when unknown
};

// Called by the tray as the host's calls come; a token and a time of one action join.
void offer_activation_token(std::string token);
void offer_action_time(std::uint32_t timestamp);
// What was offered in the last few seconds, taken once; nothing when nothing was.
std::optional<UserActivation> take_user_activation();

}  // namespace vexolin_lib::platform::linux_backend
