#pragma once
// What the native side does with the popup window "main".

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/managed_state.hpp"
#include "platform/shell.hpp"

namespace vexolin_lib {

// The label the shell knows the popup window by.
inline constexpr std::string_view kPopupWindow = "main";
inline constexpr std::string_view kAudioShowEvent = "audio-show";
inline constexpr std::string_view kReloadScript = "window.loadDevices && window.loadDevices()";
inline constexpr std::chrono::milliseconds kFocusLossGrace{180};

// Physical anchor of the last show of the popup.
struct LastAnchor {
  Guarded<std::optional<platform::PhysicalPoint>> point;
};

// Shows the popup for three rows above the click and tells the page to reload; failures of the
// window operations are ignored.
void show_popup(const platform::App& app, platform::PhysicalPoint anchor);

// Tells the page of a shown popup to list the outputs again (their list or the default
// changed while it was open); nothing while the popup is hidden, as the next show reloads.
void reload_shown_popup(const platform::App& app);

// Command bodies.
Status resize_selector(const platform::App& app, std::uint32_t rows);
Status hide_selector(const platform::App& app);

// Hides the popup shortly after it loses the focus, and refuses close requests.
void install_popup_window_listener(const platform::App& app, platform::Window& window,
                                   std::chrono::milliseconds grace = kFocusLossGrace);

}  // namespace vexolin_lib
