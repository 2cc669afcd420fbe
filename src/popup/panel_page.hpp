#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vexolin_lib {

// The panel page ("index.html") exactly as ui/index.html holds it.
std::span<const std::uint8_t> panel_page_html();

// The script that publishes the native bridge in the page, run before the page's own
// (ui/bridge.js; the protocol is in shell_host/page_bridge.hpp).
std::span<const std::uint8_t> page_bridge_js();

// The page's single origin and its content policy: nothing but its own inline style and script.
inline constexpr std::string_view kPageContentSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'";

}  // namespace vexolin_lib
