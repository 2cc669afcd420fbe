#pragma once
// Tray pictures as icons: the renderer's RGBA frame becomes a 32-bit icon with its alpha kept.

#include <windows.h>

#include <cstdint>

#include "platform/shell.hpp"

namespace vexolin_lib::platform::windows_backend {

// A new icon of the image's size (the caller destroys it with DestroyIcon); nullptr when the
// image is empty or the system refuses.
HICON icon_from_image(const Image& image);

// The image at `side` × `side` pixels, each the area-weighted mean of the pixels it covers
// (colour weighted by alpha); empty when the image is.
Image scale_image(const Image& image, std::uint32_t side);

// The side of small icons, in pixels, at the DPI of `window`'s monitor (a per-monitor aware
// program's system DPI is the one it started with), or at the system's without a window.
std::uint32_t small_icon_side(HWND window);

}  // namespace vexolin_lib::platform::windows_backend
