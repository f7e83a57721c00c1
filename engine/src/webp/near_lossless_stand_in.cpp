#include "webp/near_lossless_stand_in.h"

#include <algorithm>
#include <cstdlib>

namespace kelvane::webp_encoder {

namespace {

// The largest difference of a channel of the pixel at `at` from the same channel of one of its four
// neighbours, on a row `stride` bytes long.
int largest_neighbour_difference(const std::uint8_t* at, std::size_t stride) {
  int largest = 0;
  for (const std::uint8_t* n : {at - 4, at + 4, at - stride, at + stride})
    for (int c = 0; c < 4; ++c) largest = std::max(largest, std::abs(int{at[c]} - int{n[c]}));
  return largest;
}

// `value` to the nearest multiple of `step`, one step down where that passes 255.
std::uint8_t rounded(std::uint8_t value, int step) {
  int to = (int{value} + step / 2) / step * step;
  if (to > 255) to -= step;
  return static_cast<std::uint8_t>(to);
}

}  // namespace

RgbaImage near_lossless_rounded(const RgbaImage& image, std::uint8_t level) {
  RgbaImage out = image;
  const int bits = level >= 100 ? 0 : 5 - level / 20;
  if (bits <= 0 || image.width < 3 || image.height < 3 || image.rgba.size() < image.pixel_count() * 4) return out;
  const std::size_t stride = std::size_t{image.width} * 4;
  for (std::uint32_t y = 1; y + 1 < image.height; ++y)
    for (std::uint32_t x = 1; x + 1 < image.width; ++x) {
      const std::size_t offset = y * stride + std::size_t{x} * 4;
      const int difference = largest_neighbour_difference(&image.rgba[offset], stride);
      if (difference <= 2) continue;
      int step = 1 << bits;
      while (step >= difference && step > 1) step >>= 1;
      if (step <= 1) continue;
      std::uint8_t* to = &out.rgba[offset];
      for (int c = 0; c < 3; ++c) to[c] = rounded(image.rgba[offset + c], step);
      const std::uint8_t alpha = image.rgba[offset + 3];
      if (alpha != 0 && alpha != 255) to[3] = rounded(alpha, step);
    }
  return out;
}

}  // namespace kelvane::webp_encoder
