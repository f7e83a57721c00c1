// Distinct colours of an RGBA image with their counts: the input of palette quantisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/types.h"

namespace kelvane::histogram {

// One histogram colour (red in the low byte, alpha in the high byte; alpha-0 colours are 0) and its
// count.
struct WeightedColor {
  std::uint32_t color = 0;
  std::uint32_t count = 0;

  std::uint8_t red() const { return static_cast<std::uint8_t>(color); }
  std::uint8_t green() const { return static_cast<std::uint8_t>(color >> 8); }
  std::uint8_t blue() const { return static_cast<std::uint8_t>(color >> 16); }
  std::uint8_t alpha() const { return static_cast<std::uint8_t>(color >> 24); }

  bool operator==(const WeightedColor&) const = default;
};

// Colour counts keyed by the pixel's RGBA packed big-endian (red highest, alpha lowest); all fully
// transparent pixels share key 0. The table's hash is fixed, so the same pixels always give the
// same iteration order and, through it, the same palette. Counts wrap at 2^32.
class Histogram {
 public:
  Histogram();

  // Every whole pixel of the buffer counted once.
  static Histogram from_image(const RgbaImage& image);
  // About `samples` pixels spread over the image (0, or at least the pixel count: every pixel).
  static Histogram from_image_sampled(const RgbaImage& image, std::size_t samples);
  // Like the sampled histogram, but each pixel adds 1 (on an edge) to 4 (in a flat area).
  static Histogram from_image_smoothness_weighted(const RgbaImage& image, std::size_t samples);

  // Adds n to a colour given in memory order (red in the low byte); returns its new count.
  std::uint32_t add_color(std::uint32_t rgba, std::uint32_t n);

  // One entry per distinct colour, in the table's iteration order.
  std::vector<WeightedColor> to_weighted_colors() const;

  // Number of distinct colours.
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Walks (key, count) in iteration order; the key is big-endian (alpha is its lowest byte).
  template <class F>
  void for_each(F&& visit) const {
    for (std::size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i] != EMPTY_KEY) visit(keys_[i], counts_[i]);
  }

 private:
  // A key no pixel can have: alpha 0 with non-zero colour bytes.
  static constexpr std::uint32_t EMPTY_KEY = 0xFFFFFF00u;

  std::uint32_t add_key(std::uint32_t key, std::uint32_t n);
  void grow();

  std::vector<std::uint32_t> keys_;
  std::vector<std::uint32_t> counts_;
  std::size_t size_ = 0;
};

// The sampling stride for `samples` pixels of a width x height image: 1 when not sampling, else the
// smallest number at least ceil(pixels / samples) sharing no divisor with the width.
std::uint64_t sampling_stride(std::uint32_t width, std::uint32_t height, std::size_t samples);

}  // namespace kelvane::histogram
