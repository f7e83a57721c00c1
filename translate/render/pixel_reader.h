// One read-only copy of a captured image for the translation renderer, and the colour records
// that every pixel read gives. Coordinates are pixels of the image, origin at the top-left corner,
// y growing downward.
#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelvane::render {

// A colour with components in 0...1, not premultiplied by alpha.
struct RGB {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 0;
  bool operator==(const RGB&) const = default;
};

// The largest copy a reader makes: 1 GiB of RGBA bytes (a 16384 x 16384 capture).
inline constexpr std::size_t kPixelReaderByteCap = std::size_t{1} << 30;

// The capture as sRGB, RGBA, 8 bits a component, colour premultiplied by alpha; rows from the top.
// Immutable once made.
class PixelReader {
 public:
  // A copy of `image`, converted to sRGB first when it carries a colour space (an untagged image
  // counts as sRGB). Nothing for an image without pixels, of a single pixel, or one whose copy
  // would overflow or exceed kPixelReaderByteCap; the last case logs an error line.
  static std::optional<PixelReader> fromImage(const QImage& image);

  int width() const { return width_; }
  int height() const { return height_; }
  int bytesPerRow() const { return width_ * 4; }
  std::span<const std::uint8_t> data() const { return {bits_, std::size_t(bytesPerRow()) * std::size_t(height_)}; }

  // The un-premultiplied colour of pixel (x, y), the coordinates clamped into the image; a pixel
  // with alpha 0 reads as (0, 0, 0, 0).
  RGB color(int x, int y) const;

 private:
  explicit PixelReader(QImage rgba)
      : width_(rgba.width()), height_(rgba.height()), rgba_(std::move(rgba)), bits_(rgba_.constBits()) {}

  int width_;
  int height_;
  // The converted copy, rows of exactly width x 4 bytes; never written after construction (an
  // image that shares its bytes with the caller's keeps them when the caller's copy changes).
  QImage rgba_;
  const std::uint8_t* bits_;
};

// The byte count of a W x H RGBA copy, or nothing when a side is not positive, the product
// overflows or it exceeds `cap`.
std::optional<std::size_t> rgbaByteCount(long long width, long long height, std::size_t cap = kPixelReaderByteCap);

// The background colours just outside the left and the right edge of one rectangle (a line's erase
// rectangle), row by row: columns x0 ... x0 + cols - 1, rows y0 ... y0 + rows - 1; `left` and
// `right` hold `rows` entries each, alpha 1.
struct BackgroundModel {
  int x0 = 0;
  int y0 = 0;
  int cols = 0;
  int rows = 0;
  std::vector<RGB> left;
  std::vector<RGB> right;
  bool operator==(const BackgroundModel&) const = default;

  // The expected background at (x, y): the row's left and right colours blended by the position
  // across the columns; rows outside the model take the nearest row. Alpha 1.
  RGB color(double x, double y) const;
};

}  // namespace kelvane::render
