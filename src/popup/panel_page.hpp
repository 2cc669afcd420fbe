#pragma once

#include <cstdint>
#include <span>

namespace vexolin_lib {

// The panel page ("index.html") exactly as ui/index.html holds it.
std::span<const std::uint8_t> panel_page_html();

// The script that publishes the native bridge in the page, run before the page's own
// (ui/bridge.js; the protocol is in app/page_bridge.hpp).
std::span<const std::uint8_t> page_bridge_js();

}  // namespace vexolin_lib
