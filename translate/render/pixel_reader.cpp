/*
 * Turns a capture into one tightly packed, premultiplied sRGB buffer and reads colours out of it.
 * The byte count is settled before any conversion, so an oversized capture is refused before
 * memory goes into a copy; a colour read then indexes the raw bytes and undoes the
 * premultiplication. The background model does not touch that buffer: it blends two stored edge
 * colours for a row.
 */
#include "pixel_reader.h"

#include <QColorSpace>

#include <algorithm>
#include <cmath>
#include <limits>

#include "log.h"

namespace kelvane::render {

std::optional<std::size_t> rgbaByteCount(long long width, long long height, std::size_t cap) {
  if (width <= 0 || height <= 0) return std::nullopt;
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  // Each limit is tested by division before the multiplication it guards, so neither product can
  // wrap. Both sides are at least 1 here, so `row` is never a zero divisor.
  if (w > max / 4) return std::nullopt;
  const std::size_t row = w * 4;
  if (h > max / row) return std::nullopt;
  const std::size_t total = row * h;
  if (total > cap) return std::nullopt;
  return total;
}

std::optional<PixelReader> PixelReader::fromImage(const QImage& image) {
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
  if (static_cast<long long>(image.width()) * image.height() < 2) return std::nullopt;
  const auto bytes = rgbaByteCount(image.width(), image.height());
  if (!bytes) {
    appLog(KVLogLevel::error,
           QStringLiteral("translation layout: the capture of %1 x %2 pixels is too large to read")
               .arg(image.width())
               .arg(image.height()),
           QStringLiteral("translate"));
    return std::nullopt;
  }
  QImage source = image;
  const QColorSpace space = image.colorSpace();
  if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
    source = image.convertedToColorSpace(QColorSpace(QColorSpace::SRgb));
  QImage rgba = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  // color() steps through the bytes with a stride of width x 4, so a copy with any other size must
  // not reach the constructor.
  if (rgba.isNull() || rgba.width() != image.width() || rgba.height() != image.height() ||
      static_cast<std::size_t>(rgba.sizeInBytes()) != *bytes)
    return std::nullopt;
  return PixelReader(std::move(rgba));
}

RGB PixelReader::color(int x, int y) const {
  x = std::clamp(x, 0, width_ - 1);
  y = std::clamp(y, 0, height_ - 1);
  const std::uint8_t* p = bits_ + static_cast<std::size_t>(y) * bytesPerRow() + std::size_t(x) * 4;
  const double alpha = p[3] / 255.0;
  // Alpha 0 leaves before the division below. A premultiplied 64 at alpha 128 reads back as 64 /
  // 128 = 0.5.
  if (p[3] == 0) return {};
  return {p[0] / 255.0 / alpha, p[1] / 255.0 / alpha, p[2] / 255.0 / alpha, alpha};
}

RGB BackgroundModel::color(double x, double y) const {
  if (rows <= 0 || left.empty() || right.empty()) return {0, 0, 0, 1};
  const int row = std::clamp(static_cast<int>(std::floor(y)) - y0, 0, rows - 1);
  double t = 0;
  // Dividing by cols - 1 lets the last column reach the right colour in full: with x0 = 10 and
  // cols = 5, x = 12 gives 0.5 and x = 14 gives 1. A single column would divide by zero, so it
  // keeps the left colour.
  if (cols > 1) t = std::clamp((std::floor(x) - x0) / (cols - 1), 0.0, 1.0);
  const RGB& l = left[row];
  const RGB& r = right[row];
  return {l.r + (r.r - l.r) * t, l.g + (r.g - l.g) * t, l.b + (r.b - l.b) * t, 1};
}

}  // namespace kelvane::render
