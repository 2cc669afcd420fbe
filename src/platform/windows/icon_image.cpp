/*
 * Copies an RGBA frame into a 32-bit bitmap, swapping red and blue, and has CreateIconIndirect
 * join it with a mask into an icon.
 */
#include "platform/windows/icon_image.hpp"

#include <cstring>

namespace vexolin_lib::platform::windows_backend {

HICON icon_from_image(const Image& image) {
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  // A 16 by 16 image has 256 pixels and must bring exactly 1024 bytes; the copy loop relies on
  // this and checks no bounds itself.
  if (pixels == 0 || image.rgba.size() != pixels * 4) return nullptr;
  // A top-down 32-bit section with straight alpha, which is what an icon's colour bitmap holds.
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  // A negative height puts the top row first, so the copy needs no flipping of rows.
  header.bV5Height = -static_cast<LONG>(image.height);
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour || !bits) {
    if (colour) DeleteObject(colour);
    return nullptr;
  }
  auto* out = static_cast<std::uint8_t*>(bits);
  const std::uint8_t* in = image.rgba.data();
  for (std::size_t i = 0; i < pixels; ++i, in += 4, out += 4) {
    // The masks put blue in the lowest byte: RGBA 10, 20, 30, 40 is stored as 30, 20, 10, 40.
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    out[3] = in[3];
  }
  GdiFlush();
  // The mask is all zeros: with a 32-bit colour bitmap the alpha channel decides.
  HBITMAP mask =
      CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask;
  info.hbmColor = colour;
  HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
  // CreateIconIndirect copies both bitmaps, so they are deleted whether or not it succeeded.
  DeleteObject(colour);
  if (mask) DeleteObject(mask);
  return icon;
}

}  // namespace vexolin_lib::platform::windows_backend
