#pragma once
// The tray icon, its menu, and what its clicks and menu commands do.

#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"

namespace vexolin_lib {

inline constexpr std::string_view kVersionItemId = "_ver";
inline constexpr std::string_view kLinkItemId = "_link";

// "Vexolin v5.0.70", "Visit <address without scheme>", a separator, "Quit".
std::vector<platform::MenuItem> tray_menu_items();

Status setup_tray(const platform::App& app);

// A left-button release toggles the popup; every other event is ignored.
void handle_tray_event(const platform::App& app, const platform::TrayEvent& event);
void handle_menu_event(const platform::App& app, std::string_view id);

}  // namespace vexolin_lib
