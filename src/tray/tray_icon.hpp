#pragma once
// The tray icon, its menu, and what its clicks and menu commands do.

#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"

namespace vexolin_lib {

inline constexpr std::string_view kTrayIconId = "vexolin";
inline constexpr std::string_view kVersionItemId = "_ver";
inline constexpr std::string_view kLinkItemId = "_link";
// The menu entry that opens the panel, on a tray host whose left click opens the menu.
inline constexpr std::string_view kPanelEntryLabel = "Audio outputs\u2026";

// What the tray says of the product.
struct ProductFacts {
  std::string name;
  std::string version;
  std::string web_address;
};

// "<name> v<version>", "Visit <address without scheme>", a separator, "Quit".
std::vector<platform::MenuItem> tray_menu_items(const ProductFacts& product);

Status setup_tray(const platform::App& app, const ProductFacts& product);

// A left-button release toggles the popup; every other event is ignored.
void handle_tray_event(const platform::App& app, const platform::TrayEvent& event);
// The link item opens the product's web page; every other item is ignored.
void handle_menu_event(const platform::App& app, std::string_view id, std::string_view web_address);

}  // namespace vexolin_lib
