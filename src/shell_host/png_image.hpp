#pragma once
// PNG bytes to the shell's RGBA image, with libpng's simplified reader on every platform.

#include <cstdint>
#include <span>

#include "base/result.hpp"
#include "platform/shell.hpp"

namespace vexolin_lib {

// The decoder's own message when the bytes are no PNG it can read.
Result<platform::Image> decode_png(std::span<const std::uint8_t> png);

}  // namespace vexolin_lib
