/*
 * Copies a rectangle of the display into a 32-bit bitmap in memory and turns its pixels into an
 * opaque RGBA image. The window and client captures only work out a rectangle in screen
 * coordinates and hand it on, so whatever covers the window is in the picture too. Enlarging and
 * PNG writing work on a finished image and need no display.
 */
#include "screen_capture.hpp"

#include <png.h>

#include <cstdio>
#include <cstring>

#include "platform/windows/system/windows_text.hpp"

namespace vexolin_test {

std::optional<vexolin_lib::platform::Image> capture_screen(const RECT& area) {
  const int width = area.right - area.left, height = area.bottom - area.top;
  // An empty or inverted rectangle ends here, before there is any handle to release.
  if (width <= 0 || height <= 0) return std::nullopt;
  HDC screen = GetDC(nullptr);
  if (!screen) return std::nullopt;
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = -height;  // rows from the top
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::optional<vexolin_lib::platform::Image> image;
  // A failure from here on leaves the image empty and still reaches the releases below.
  if (memory && bitmap && bits) {
    HGDIOBJ previous = SelectObject(memory, bitmap);
    if (BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY)) {
      // GDI may batch its drawing, so the copy has to be finished before the bitmap's memory is
      // read directly.
      GdiFlush();
      image.emplace();
      image->width = static_cast<std::uint32_t>(width);
      image->height = static_cast<std::uint32_t>(height);
      image->rgba.resize(static_cast<std::size_t>(width) * height * 4);
      const auto* in = static_cast<const std::uint8_t*>(bits);
      for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
        // The bitmap stores blue, green, red and an unused byte, so 10 20 30 0 becomes 30 20 10
        // 255. Rows of 32-bit pixels need no padding, which lets one index walk both buffers.
        image->rgba[i] = in[i + 2];
        image->rgba[i + 1] = in[i + 1];
        image->rgba[i + 2] = in[i];
        image->rgba[i + 3] = 255;
      }
    }
    // A bitmap still selected into a device context cannot be deleted, so the old one goes back
    // first.
    SelectObject(memory, previous);
  }
  if (bitmap) DeleteObject(bitmap);
  if (memory) DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return image;
}

std::optional<vexolin_lib::platform::Image> capture_window(HWND window) {
  RECT area{};
  if (!window || !GetWindowRect(window, &area)) return std::nullopt;
  return capture_screen(area);
}

std::optional<vexolin_lib::platform::Image> capture_client(HWND window) {
  RECT area{};
  if (!window || !GetClientRect(window, &area)) return std::nullopt;
  // The client rectangle starts at 0,0 of the window; its two corners are converted to screen
  // coordinates as two points.
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&area), 2);
  return capture_screen(area);
}

// Each target pixel takes the source pixel at its coordinates divided by the factor: with factor
// 3, column 7 reads source column 2.
vexolin_lib::platform::Image magnified(const vexolin_lib::platform::Image& image, int factor) {
  vexolin_lib::platform::Image large;
  large.width = image.width * factor;
  large.height = image.height * factor;
  large.rgba.resize(static_cast<std::size_t>(large.width) * large.height * 4);
  for (std::uint32_t y = 0; y < large.height; ++y)
    for (std::uint32_t x = 0; x < large.width; ++x)
      std::memcpy(
          &large.rgba[(static_cast<std::size_t>(y) * large.width + x) * 4],
          &image.rgba[(static_cast<std::size_t>(y / factor) * image.width + x / factor) * 4], 4);
  return large;
}

bool save_png(const vexolin_lib::platform::Image& image, const std::string& path) {
  FILE* file = _wfopen(vexolin_lib::platform::windows_backend::to_wide(path).c_str(), L"wb");
  if (!file) return false;
  png_image header{};
  header.version = PNG_IMAGE_VERSION;
  header.width = image.width;
  header.height = image.height;
  header.format = PNG_FORMAT_RGBA;
  const bool written =
      png_image_write_to_stdio(&header, file, 0, image.rgba.data(), 0, nullptr) != 0;
  // The file is closed whether or not the write succeeded, and a failed close counts as a failure,
  // since buffered data may only be written then.
  return std::fclose(file) == 0 && written;
}

}  // namespace vexolin_test
