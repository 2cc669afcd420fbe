// Parts of the Win32 shell as a Windows program under Wine.
#include <windows.h>

#include <vector>

#include <gtest/gtest.h>

#include "platform/windows/icon_image.hpp"

namespace vexolin_test {
namespace {

using vexolin_lib::platform::Image;
using vexolin_lib::platform::windows_backend::icon_from_image;

// The icon's colour bitmap read back, top-down, as RGBA.
std::vector<std::uint8_t> icon_pixels(HICON icon, int width, int height) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return {};
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = -height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
  HDC screen = GetDC(nullptr);
  const int rows =
      GetDIBits(screen, info.hbmColor, 0, height, bgra.data(), &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  if (rows != height) return {};
  for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  return bgra;
}

TEST(WindowsTrayIcon, FramePixelsBecomeTheIconsPixelsWithTheirAlpha) {
  Image frame{64, 64, std::vector<std::uint8_t>(64 * 64 * 4)};
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) {
      auto* p = &frame.rgba[(y * 64 + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 4);  // red grows to the right
      p[1] = static_cast<std::uint8_t>(y * 4);  // green grows downwards
      p[2] = 0x5A;
      p[3] = x < 32 ? 0xFF : static_cast<std::uint8_t>(y * 4);  // opaque left half
    }
  HICON icon = icon_from_image(frame);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon_pixels(icon, 64, 64), frame.rgba) << "rows from the top, RGBA kept";
  DestroyIcon(icon);
}

TEST(WindowsTrayIcon, AnImageWithoutPixelsMakesNoIcon) {
  EXPECT_EQ(icon_from_image(Image{}), nullptr);
  EXPECT_EQ(icon_from_image(Image{64, 64, std::vector<std::uint8_t>(10)}), nullptr);
}

}  // namespace
}  // namespace vexolin_test
