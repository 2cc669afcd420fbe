#pragma once
// Tray pictures as icons: the renderer's RGBA frame becomes a 32-bit icon with its alpha kept.

#include <windows.h>

#include "platform/shell.hpp"

namespace vexolin_lib::platform::windows_backend {

// A new icon of the image's size (the caller destroys it with DestroyIcon); nullptr when the
// image is empty or the system refuses.
HICON icon_from_image(const Image& image);

}  // namespace vexolin_lib::platform::windows_backend
