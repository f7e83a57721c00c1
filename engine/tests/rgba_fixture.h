// Small RGBA images for the histogram and dithering tests.
#pragma once

#include <cstdint>

#include "base/types.h"

namespace kelvane::test {

// A width x height image filled with one colour (red in the low byte, alpha in the high byte).
inline RgbaImage image_of(std::uint32_t w, std::uint32_t h, std::uint32_t fill = 0xFF000000u) {
  RgbaImage img;
  img.width = w;
  img.height = h;
  img.rgba.resize(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < img.pixel_count(); ++i)
    for (int k = 0; k < 4; ++k) img.rgba[4 * i + k] = static_cast<std::uint8_t>(fill >> (8 * k));
  return img;
}

inline void set_pixel(RgbaImage& img, std::size_t x, std::size_t y, std::uint32_t rgba) {
  for (int k = 0; k < 4; ++k) img.rgba[4 * (y * img.width + x) + k] = static_cast<std::uint8_t>(rgba >> (8 * k));
}

}  // namespace kelvane::test
