#include "picture_levels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "parallel_ranges.h"

namespace kelvane::cutout {

QImage reducePicture(const QImage& picture, int factor) {
  if (picture.isNull() || picture.depth() != 32 || factor < 2 || !std::has_single_bit(unsigned(factor))) {
    return picture;
  }
  const int shift = std::countr_zero(unsigned(factor));
  const int w = picture.width(), h = picture.height();
  const int ow = (w + factor - 1) >> shift, oh = (h + factor - 1) >> shift;
  QImage out(ow, oh, picture.format());
  if (out.isNull()) {
    return {};
  }
  const uchar* src = picture.constBits();
  const qsizetype srcStride = picture.bytesPerLine();
  uchar* dst = out.bits();
  const qsizetype dstStride = out.bytesPerLine();
  inParallel(
      oh,
      [&](int first, int end) {
        std::vector<uint32_t> sums(size_t(ow) * 4);
        for (int oy = first; oy < end; ++oy) {
          std::fill(sums.begin(), sums.end(), 0u);
          const int y0 = oy << shift, y1 = std::min(h, y0 + factor);
          for (int y = y0; y < y1; ++y) {
            const uchar* row = src + srcStride * y;
            for (int x = 0; x < w; ++x) {
              uint32_t* sum = sums.data() + size_t(x >> shift) * 4;
              sum[0] += row[x * 4 + 0];
              sum[1] += row[x * 4 + 1];
              sum[2] += row[x * 4 + 2];
              sum[3] += row[x * 4 + 3];
            }
          }
          uchar* target = dst + dstStride * oy;
          const uint32_t rows = uint32_t(y1 - y0);
          for (int ox = 0; ox < ow; ++ox) {
            const uint32_t cols = uint32_t(std::min(w, (ox + 1) << shift) - (ox << shift));
            const uint32_t n = rows * cols;
            for (int c = 0; c < 4; ++c) {
              target[ox * 4 + c] = uchar((sums[size_t(ox) * 4 + c] + n / 2) / n);
            }
          }
        }
      },
      8);
  return out;
}

const QImage& PictureLevels::choose(const Picture& picture, double devicePerPixel) {
  int factor = 1;
  if (devicePerPixel > 0 && devicePerPixel < 0.5 && picture->depth() == 32) {
    const int largest = std::max(1, std::min(picture->width(), picture->height()));
    while (factor * 2 <= 1 / devicePerPixel && factor * 2 <= largest && factor < (1 << 12)) {
      factor *= 2;
    }
  }
  if (factor == 1) {
    return *picture;
  }
  for (auto& entry : entries_) {
    if (entry.source == picture && entry.factor == factor) {
      entry.used = true;
      return entry.image;
    }
  }
  // A copy of a smaller factor of the same picture is a quicker start than the picture itself.
  const Entry* nearest = nullptr;
  for (const auto& entry : entries_) {
    if (entry.source == picture && entry.factor < factor && (!nearest || entry.factor > nearest->factor)) {
      nearest = &entry;
    }
  }
  QImage reduced = nearest ? reducePicture(nearest->image, factor / nearest->factor) : reducePicture(*picture, factor);
  if (reduced.isNull()) {
    return *picture;
  }
  entries_.push_back({picture, factor, std::move(reduced), true});
  return entries_.back().image;
}

void PictureLevels::sweep() {
  std::erase_if(entries_, [](const Entry& entry) { return !entry.used; });
  for (auto& entry : entries_) {
    entry.used = false;
  }
}

}  // namespace kelvane::cutout
