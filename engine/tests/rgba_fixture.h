// Small RGBA images for the histogram, dithering and palette tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>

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

// A horizontal ramp of `levels` distinct colours, each run of columns one colour; above 256 levels
// the lower half of the rows carries the second half of the levels with another green.
inline DecodedImage ramp(std::uint32_t w, std::uint32_t h, std::uint32_t levels, std::uint8_t alpha = 255) {
  DecodedImage img;
  static_cast<RgbaImage&>(img) = image_of(w, h);
  const std::uint32_t bands = levels > 256 ? 2 : 1, per_band = levels / bands;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t band = y * bands / h, level = x * per_band / w;
      const auto r = static_cast<std::uint8_t>(level * 255 / std::max<std::uint32_t>(1, per_band - 1));
      const auto g = static_cast<std::uint8_t>(band ? 90 + r / 3 : 255 - r / 2);
      const std::uint32_t b = band ? 200 : 96;
      set_pixel(img, x, y, r | std::uint32_t{g} << 8 | b << 16 | std::uint32_t{alpha} << 24);
    }
  return img;
}

inline std::size_t distinct_colours(const RgbaImage& img) {
  std::set<std::uint32_t> seen;
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    std::uint32_t v;
    std::memcpy(&v, &img.rgba[i], 4);
    seen.insert(v);
  }
  return seen.size();
}

}  // namespace kelvane::test
