/*
 * Maps red, green and blue through a 256-entry table to bring a PNG's gamma to 45455, leaving the
 * fourth byte alone.
 */
#include "base/gamma.h"

#include <algorithm>
#include <cmath>

#include "base/pixel_bands.h"

namespace kelvane {

void normalize_png_gamma(DecodedImage& image, std::size_t threads) {
  if (!image.png_color || !image.png_color->gamma) return;
  if (image.icc_profile || image.png_color->srgb) return;
  const std::uint32_t g = *image.png_color->gamma;
  if (g == 0) return;
  if (std::abs(static_cast<std::int64_t>(g) - 45455) < 456) return;
  std::uint8_t table[256];
  // With g = 100000 the exponent is 0.45455, and 128 maps to 186.
  const double exponent = 45455.0 / static_cast<double>(g);
  for (int v = 0; v < 256; ++v) {
    double mapped = std::round(255.0 * std::pow(v / 255.0, exponent));
    table[v] = static_cast<std::uint8_t>(std::clamp(mapped, 0.0, 255.0));
  }
  for_each_pixel_banded(image.rgba, threads, [&](std::uint8_t* p) {
    p[0] = table[p[0]];
    p[1] = table[p[1]];
    p[2] = table[p[2]];
  });
  // Dropping the colour data keeps a second call from applying the curve again.
  image.png_color.reset();
}

}  // namespace kelvane
