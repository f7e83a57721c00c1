#include "scaled_picture.h"

#include <algorithm>
#include <cstdint>

namespace kelvane {

namespace {

// Formats whose pixels can be averaged channel by channel as they are stored.
bool averagesDirectly(QImage::Format format) {
  return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied;
}

// The mean of four pixels, channel by channel, rounded to nearest: two channels at a time in the
// spare bits between them.
inline std::uint32_t mean4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  constexpr std::uint32_t kEven = 0x00FF00FF;
  const std::uint32_t even = ((a & kEven) + (b & kEven) + (c & kEven) + (d & kEven) + 0x00020002) >> 2;
  const std::uint32_t odd =
      (((a >> 8) & kEven) + ((b >> 8) & kEven) + ((c >> 8) & kEven) + ((d >> 8) & kEven) + 0x00020002) >> 2;
  return (even & kEven) | ((odd & kEven) << 8);
}

}  // namespace

QImage halvedImage(const QImage& image) {
  const QImage source =
      averagesDirectly(image.format()) ? image : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int w = source.width();
  const int h = source.height();
  QImage half((w + 1) / 2, (h + 1) / 2, source.format());
  if (half.isNull()) return {};
  const int fullPairs = w / 2;  // output columns whose two source columns both exist
  for (int y = 0; y < half.height(); ++y) {
    const auto* row0 = reinterpret_cast<const std::uint32_t*>(source.constScanLine(2 * y));
    const auto* row1 = reinterpret_cast<const std::uint32_t*>(source.constScanLine(std::min(2 * y + 1, h - 1)));
    auto* out = reinterpret_cast<std::uint32_t*>(half.scanLine(y));
    for (int x = 0; x < fullPairs; ++x) out[x] = mean4(row0[2 * x], row0[2 * x + 1], row1[2 * x], row1[2 * x + 1]);
    if (fullPairs < half.width()) out[fullPairs] = mean4(row0[w - 1], row0[w - 1], row1[w - 1], row1[w - 1]);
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
