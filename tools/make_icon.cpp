// Draws the Vexolin picture: a glowing green sine wave of two periods on an almost black
// rounded square, transparent outside it. Writes it as an RGBA PNG of the given side.
//   make_icon <side> <output.png>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <png.h>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Coverage of the rounded square at a pixel centre, with a one-pixel soft edge.
double rounded_square_coverage(double x, double y, double side, double radius) {
  const double half = side / 2;
  const double qx = std::max(std::abs(x - half) - (half - radius), 0.0);
  const double qy = std::max(std::abs(y - half) - (half - radius), 0.0);
  const double outside = std::hypot(qx, qy) - radius;
  return std::clamp(0.5 - outside, 0.0, 1.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_icon <side> <output.png>\n");
    return 2;
  }
  const int side = std::atoi(argv[1]);
  const double s = side;
  const double radius = s * 0.1875;
  const double amplitude = s * 0.2;
  const double line = s * 0.018;
  const double glow = s * 0.06;

  std::vector<double> wave_x, wave_y;
  const double margin = s * 0.14;
  for (int i = 0; i <= 4 * side; ++i) {
    const double t = static_cast<double>(i) / (4 * side);
    wave_x.push_back(margin + t * (s - 2 * margin));
    wave_y.push_back(s / 2 - amplitude * std::sin(2 * kPi * 2 * t));
  }

  std::vector<unsigned char> rgba(static_cast<std::size_t>(side) * side * 4);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      double distance = 1e9;
      // The curve is sampled densely; only samples near this column can be closest.
      for (std::size_t i = 0; i < wave_x.size(); ++i) {
        const double dx = wave_x[i] - px;
        if (std::abs(dx) > glow * 3) continue;
        distance = std::min(distance, std::hypot(dx, wave_y[i] - py));
      }
      const double core = std::clamp(line - distance + 0.5, 0.0, 1.0);
      const double halo = std::exp(-(distance * distance) / (2 * glow * glow)) * 0.55;
      const double light = std::max(core, halo);
      const double r = 11 + (90 - 11) * light + 120 * core;
      const double g = 12 + (255 - 12) * light;
      const double b = 14 + (110 - 14) * light + 90 * core;
      unsigned char* p = &rgba[(static_cast<std::size_t>(y) * side + x) * 4];
      p[0] = static_cast<unsigned char>(std::clamp(r, 0.0, 255.0));
      p[1] = static_cast<unsigned char>(std::clamp(g, 0.0, 255.0));
      p[2] = static_cast<unsigned char>(std::clamp(b, 0.0, 255.0));
      p[3] = static_cast<unsigned char>(255 * rounded_square_coverage(px, py, s, radius));
    }
  }

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(side);
  image.height = static_cast<png_uint_32>(side);
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, argv[2], 0, rgba.data(), 0, nullptr)) {
    std::fprintf(stderr, "make_icon: %s\n", image.message);
    return 1;
  }
  return 0;
}
