#pragma once

#include <cstdint>
#include <span>

namespace vexolin_lib {

// The panel page ("index.html") exactly as ui/index.html holds it.
std::span<const std::uint8_t> panel_page_html();

}  // namespace vexolin_lib
