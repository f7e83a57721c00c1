#include "scaled_picture.h"

#include <algorithm>
#include <cstdint>

namespace kelvane {

namespace {

// Formats whose pixels can be averaged channel by channel as they are stored.
bool averagesDirectly(QImage::Format format) {
  return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied;
}

}  // namespace

QImage halvedImage(const QImage& image) {
  const QImage source =
      averagesDirectly(image.format()) ? image : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int w = source.width();
  const int h = source.height();
  QImage half((w + 1) / 2, (h + 1) / 2, source.format());
  if (half.isNull()) return {};
  for (int y = 0; y < half.height(); ++y) {
    const auto* row0 = reinterpret_cast<const std::uint32_t*>(source.constScanLine(2 * y));
    const auto* row1 = reinterpret_cast<const std::uint32_t*>(source.constScanLine(std::min(2 * y + 1, h - 1)));
    auto* out = reinterpret_cast<std::uint32_t*>(half.scanLine(y));
    for (int x = 0; x < half.width(); ++x) {
      const int x0 = 2 * x;
      const int x1 = std::min(x0 + 1, w - 1);
      const std::uint32_t p[4] = {row0[x0], row0[x1], row1[x0], row1[x1]};
      std::uint32_t result = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        std::uint32_t sum = 2;  // rounds to nearest
        for (std::uint32_t v : p) sum += (v >> shift) & 0xFF;
        result |= (sum / 4) << shift;
      }
      out[x] = result;
    }
  }
  return half;
}

std::shared_ptr<const KVScaledPicture> KVScaledPicture::make(const QImage& picture) {
  auto scaled = std::shared_ptr<KVScaledPicture>(new KVScaledPicture());
  // The full picture is shared, not copied: a 50 MP picture holds 200 MB.
  QImage level = picture;
  scaled->levels_.push_back(level);
  while (std::max(level.width(), level.height()) / 2 >= kSmallestSide) {
    level = halvedImage(level);
    if (level.isNull()) break;
    scaled->levels_.push_back(level);
  }
  return scaled;
}

const QImage& KVScaledPicture::levelFor(double scale) const {
  // Level i holds 1 / 2^i of the picture's pixels per side; it serves while 2^-i >= scale.
  std::size_t chosen = 0;
  double levelScale = 1.0;
  for (std::size_t i = 1; i < levels_.size(); ++i) {
    levelScale /= 2.0;
    if (levelScale < scale) break;
    chosen = i;
  }
  return levels_[chosen];
}

}  // namespace kelvane
