#pragma once

#include <cstdint>
#include <span>

namespace vexolin_lib {

// The tray's start-up picture as PNG bytes, embedded at build time.
std::span<const std::uint8_t> startup_image_png();

}  // namespace vexolin_lib
