// A still picture turned once into a flat RGBA copy that answers the colour under a point and the
// square neighbourhood the loupe magnifies. Every colour pick reads from such a copy of a picture
// taken before the pick began, never from the live screen. Pixels are treated as sRGB (X11 keeps
// no colour profile) and kept premultiplied; the alpha byte is never reported.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kelvane {

// One sampled colour: the centre pixel and its neighbourhood, every colour opaque.
struct KVColorSample {
  QColor color;
  QString hex;      // "#RRGGBB", upper-case digits
  QString hexBody;  // hex without the "#"
  // gridSpan × gridSpan colours, row by row from the top, each row left to right (0xFFRRGGBB).
  std::vector<QRgb> gridColors;
  int gridSpan = 1;
};

class KVColorSampler {
 public:
  // None when the image has no pixels, or the scale is not a finite number above 0.
  static std::shared_ptr<const KVColorSampler> make(const QImage& image, double scale);

  int widthPx() const { return width_; }
  int heightPx() const { return height_; }
  double scale() const { return scale_; }
  int bytesPerRow() const { return width_ * 4; }
  // Rows from the top down, 4 bytes a pixel: red, green, blue, alpha (premultiplied).
  const std::uint8_t* buffer() const { return buffer_.constBits(); }

  // The colour under `point` (points from the picture's top-left corner, y downwards) with the
  // (2r+1)² neighbourhood; cells beyond an edge repeat the edge pixel. None for a point that is not
  // finite; a negative radius counts as 0.
  std::optional<KVColorSample> sample(QPointF point, int radius) const;
  // Red in bits 0-7, green 8-15, blue 16-23, of the pixel at (x, y) clamped into the picture.
  std::uint32_t rgb(int x, int y) const;

 private:
  KVColorSampler(QImage buffer, double scale);

  QImage buffer_;
  int width_;
  int height_;
  double scale_;
};

}  // namespace kelvane
