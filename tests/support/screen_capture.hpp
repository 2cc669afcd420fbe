#pragma once
// For Windows test programs under Wine: what the screen shows, read back through GDI from the
// display, and saved as a PNG file where a person can look at it.

#include <windows.h>

#include <optional>
#include <string>

#include "platform/shell.hpp"

namespace vexolin_test {

// The pixels of a rectangle of the screen (RGBA, opaque, rows from the top); nothing if the
// display cannot be read.
std::optional<vexolin_lib::platform::Image> capture_screen(const RECT& area);

// The window's rectangle on the screen, as it shows now.
std::optional<vexolin_lib::platform::Image> capture_window(HWND window);
// Only its client area, without the frame.
std::optional<vexolin_lib::platform::Image> capture_client(HWND window);

// Each pixel as a square of `factor` pixels, for pictures too small to look at.
vexolin_lib::platform::Image magnified(const vexolin_lib::platform::Image& image, int factor);

// Writes the picture as a PNG file at a Windows path; false if it could not be written.
bool save_png(const vexolin_lib::platform::Image& image, const std::string& path);

}  // namespace vexolin_test
