#include "platform/windows/shell/icon_image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vexolin_lib::platform::windows_backend {

HICON icon_from_image(const Image& image) {
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  if (pixels == 0 || image.rgba.size() != pixels * 4) return nullptr;
  // A top-down 32-bit section with straight alpha, which is what an icon's colour bitmap holds.
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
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
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    out[3] = in[3];
  }
  GdiFlush();
  // The mask is all zeros, said so (a bitmap made without bits holds anything): with a 32-bit
  // colour bitmap the alpha channel decides. Its rows are whole 16-bit words.
  const std::vector<std::uint8_t> zeros(((image.width + 15) / 16) * 2 * image.height, 0);
  HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1,
                              zeros.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask;
  info.hbmColor = colour;
  HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
  DeleteObject(colour);
  if (mask) DeleteObject(mask);
  return icon;
}

Image scale_image(const Image& image, std::uint32_t side) {
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  if (side == 0 || pixels == 0 || image.rgba.size() != pixels * 4) return {};
  if (image.width == side && image.height == side) return image;
  // Each picture pixel covers a rectangle of the source; every source pixel counts by the area
  // it shares with it. Colours are weighted by their alpha, so that a transparent pixel's
  // colour does not bleed into its neighbours.
  const double step_x = static_cast<double>(image.width) / side;
  const double step_y = static_cast<double>(image.height) / side;
  Image scaled{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side * 4)};
  for (std::uint32_t oy = 0; oy < side; ++oy) {
    const double top = oy * step_y, bottom = top + step_y;
    for (std::uint32_t ox = 0; ox < side; ++ox) {
      const double left = ox * step_x, right = left + step_x;
      double sum[4] = {0, 0, 0, 0}, area = 0;
      for (auto sy = static_cast<std::uint32_t>(top); sy < image.height && sy < bottom; ++sy) {
        const double height = std::min<double>(sy + 1, bottom) - std::max<double>(sy, top);
        for (auto sx = static_cast<std::uint32_t>(left); sx < image.width && sx < right; ++sx) {
          const double weight =
              height * (std::min<double>(sx + 1, right) - std::max<double>(sx, left));
          const std::uint8_t* p =
              &image.rgba[(static_cast<std::size_t>(sy) * image.width + sx) * 4];
          const double alpha = p[3] / 255.0;
          for (int c = 0; c < 3; ++c) sum[c] += weight * alpha * p[c];
          sum[3] += weight * p[3];
          area += weight;
        }
      }
      std::uint8_t* out = &scaled.rgba[(static_cast<std::size_t>(oy) * side + ox) * 4];
      const double alpha_total = sum[3] / 255.0;  // the weights' alpha, as a share of one
      for (int c = 0; c < 3; ++c)
        out[c] = alpha_total > 0 ? static_cast<std::uint8_t>(
                                       std::lround(std::clamp(sum[c] / alpha_total, 0.0, 255.0)))
                                 : 0;
      out[3] = area > 0
                   ? static_cast<std::uint8_t>(std::lround(std::clamp(sum[3] / area, 0.0, 255.0)))
                   : 0;
    }
  }
  return scaled;
}

std::uint32_t small_icon_side(HWND window) {
  UINT dpi = window ? GetDpiForWindow(window) : 0;
  if (dpi == 0) dpi = GetDpiForSystem();
  const int side = GetSystemMetricsForDpi(SM_CXSMICON, dpi);
  return side > 0 ? static_cast<std::uint32_t>(side) : 16;
}

}  // namespace vexolin_lib::platform::windows_backend
