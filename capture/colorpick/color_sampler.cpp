#include "color_sampler.h"

#include <algorithm>
#include <cmath>

namespace kelvane {

std::shared_ptr<const KVColorSampler> KVColorSampler::make(const QImage& image, double scale) {
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return nullptr;
  if (!std::isfinite(scale) || scale <= 0) return nullptr;
  // The one copy of the picture: converted once, shared by every sample afterwards.
  QImage rgba = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  if (rgba.isNull()) return nullptr;
  return std::shared_ptr<const KVColorSampler>(new KVColorSampler(std::move(rgba), scale));
}

KVColorSampler::KVColorSampler(QImage buffer, double scale)
    : buffer_(std::move(buffer)), width_(buffer_.width()), height_(buffer_.height()), scale_(scale) {}

std::uint32_t KVColorSampler::rgb(int x, int y) const {
  x = std::clamp(x, 0, width_ - 1);
  y = std::clamp(y, 0, height_ - 1);
  const std::uint8_t* p = buffer_.constScanLine(y) + x * 4;
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
}

namespace {

QRgb opaque(std::uint32_t packed) { return qRgb(packed & 0xFF, (packed >> 8) & 0xFF, (packed >> 16) & 0xFF); }

// Far outside the picture every pixel clamps to the edge; keep the arithmetic in range.
int pixelIndex(double value) {
  constexpr double kLimit = 1 << 30;
  // A pixel position divided by the scale and multiplied back may land a hair below the pixel.
  return int(std::clamp(std::floor(value + 1e-6), -kLimit, kLimit));
}

}  // namespace

std::optional<KVColorSample> KVColorSampler::sample(QPointF point, int radius) const {
  if (!std::isfinite(point.x()) || !std::isfinite(point.y())) return std::nullopt;
  radius = std::max(radius, 0);
  const int px = pixelIndex(point.x() * scale_), py = pixelIndex(point.y() * scale_);
  KVColorSample s;
  s.gridSpan = 2 * radius + 1;
  s.gridColors.reserve(std::size_t(s.gridSpan) * std::size_t(s.gridSpan));
  for (int i = 0; i < s.gridSpan; ++i)
    for (int j = 0; j < s.gridSpan; ++j) s.gridColors.push_back(opaque(rgb(px - radius + j, py - radius + i)));
  const QRgb centre = opaque(rgb(px, py));
  s.color = QColor(centre);
  s.hex = QStringLiteral("#%1%2%3")
              .arg(qRed(centre), 2, 16, QLatin1Char('0'))
              .arg(qGreen(centre), 2, 16, QLatin1Char('0'))
              .arg(qBlue(centre), 2, 16, QLatin1Char('0'))
              .toUpper();
  s.hexBody = s.hex.mid(1);
  return s;
}

}  // namespace kelvane
