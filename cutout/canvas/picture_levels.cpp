/*
 * Keeps, for each picture drawn small, a chain of copies that halve step by step, and picks the
 * one that suits a drawing scale. choose() finds or lengthens a chain on demand; standIn() builds
 * on it and, when the picture itself is chosen, may convert just the visible part into a scratch
 * buffer. update() and forget() keep chains in step with edited pictures, and sweep() drops those
 * no longer drawn. Chains and scratch buffers are shared by these methods without a lock, so calls
 * on one object have to come one at a time.
 */
#include "picture_levels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "image_buffer.h"
#include "parallel_ranges.h"

namespace kelvane::cutout {

namespace {

// Output rows [first, end) of `out`, each the mean of its 2^shift square block of `in`; red and
// blue trade places when `swap` (premultiplied RGBA into ARGB32 as it lies in memory).
void reduceRows(const QImage& in, QImage& out, int shift, bool swap, int first, int end) {
  const int w = in.width(), h = in.height(), ow = out.width();
  const int factor = 1 << shift;
  const uchar* src = in.constBits();
  const qsizetype srcStride = in.bytesPerLine();
  uchar* dst = out.bits();
  const qsizetype dstStride = out.bytesPerLine();
  // Byte positions in the output for input bytes 0 and 2. Without a swap the bytes keep their
  // order.
  const int r = swap ? 2 : 0, b = swap ? 0 : 2;
  inParallel(
      end - first,
      [&](int from, int to) {
        std::vector<uint32_t> sums(size_t(ow) * 4);
        for (int oy = first + from; oy < first + to; ++oy) {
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
            // Pixels really in the block, which is smaller at the right and bottom edges: with a
            // width of 5 and shift 1 the third block has min(5, 6) - 4 = 1 column.
            const uint32_t n = rows * uint32_t(std::min(w, (ox + 1) << shift) - (ox << shift));
            const uint32_t* sum = sums.data() + size_t(ox) * 4;
            // Adding n / 2 rounds to nearest: a sum of 6 over 4 pixels gives 2, where plain
            // division would give 1 and darken the copies a little with every level.
            target[ox * 4 + r] = uchar((sum[0] + n / 2) / n);
            target[ox * 4 + 1] = uchar((sum[1] + n / 2) / n);
            target[ox * 4 + b] = uchar((sum[2] + n / 2) / n);
            target[ox * 4 + 3] = uchar((sum[3] + n / 2) / n);
          }
        }
      },
      8);
}

// Below this many device pixels a pixel the copy half the size lies nearer in scale (1/sqrt(2)).
constexpr double kNearerHalf = 0.70710678118654752;

// False for the copies made from such a picture, which are already ARGB32, so red and blue are
// swapped only on the first level.
bool swapsToArgb(const QImage& picture) { return picture.format() == QImage::Format_RGBA8888_Premultiplied; }

QImage reduced(const QImage& picture, int shift) {
  const int factor = 1 << shift;
  // Sizes round up so that an odd last row or column keeps a pixel of its own: 5 becomes 3.
  QImage out((picture.width() + factor - 1) >> shift, (picture.height() + factor - 1) >> shift,
             swapsToArgb(picture) ? QImage::Format_ARGB32_Premultiplied : picture.format());
  if (!out.isNull()) reduceRows(picture, out, shift, swapsToArgb(picture), 0, out.height());
  return out;
}

}  // namespace

QImage reducePicture(const QImage& picture, int factor) {
  if (picture.isNull() || picture.depth() != 32 || factor < 2 || !std::has_single_bit(unsigned(factor))) {
    return picture;
  }
  // Reduces in a single pass over whole blocks (factor 8 is shift 3), unlike the chains, which
  // halve repeatedly. The result is null if its memory cannot be had.
  return reduced(picture, std::countr_zero(unsigned(factor)));
}

// The reference points at the caller's picture or into its chain, so it holds only until that
// chain grows or is dropped. `picture` must not be null.
const QImage& PictureLevels::choose(const Picture& picture, double devicePerPixel) {
  int steps = 0;
  if (devicePerPixel > 0 && devicePerPixel < kNearerHalf && picture->depth() == 32) {
    // The shorter side limits the halving, so a strip 3 pixels high is halved once at most.
    // Example for a large picture at 0.2: 1 / 0.2 is 5, 2 and 4 fit but 8 does not, so two steps
    // give the quarter-size copy, drawn at 0.8 of its size.
    const int smallest = std::min(picture->width(), picture->height());
    // From 1/sqrt(2) down the half-size copy is nearer in scale than the picture: drawn from it,
    // up to 8 MP of visible picture need no converting and smoothing whole on every repaint.
    if (devicePerPixel >= 0.5) {
      steps = smallest >= 2 ? 1 : 0;
    } else {
      while ((2 << steps) <= 1 / devicePerPixel && (2 << steps) <= smallest && steps < 12) ++steps;
    }
  }
  auto chain = std::find_if(chains_.begin(), chains_.end(), [&](const Chain& c) { return c.isOf(picture); });
  // A picture shown whole for a while keeps its copies for when the view zooms out again.
  if (chain != chains_.end()) chain->used = true;
  if (steps == 0) return *picture;
  if (chain == chains_.end()) {
    chains_.push_back({picture, {}, true});
    chain = chains_.end() - 1;
  }
  chain->used = true;
  while (int(chain->levels.size()) < steps) {
    const QImage& from = chain->levels.empty() ? *picture : chain->levels.back();
    QImage next = reduced(from, 1);
    // Out of memory: the levels made so far are used, and the next call tries again.
    if (next.isNull()) break;
    chain->levels.push_back(std::move(next));
  }
  if (chain->levels.empty()) return *picture;
  // The chain may be longer than needed from an earlier, smaller view, or shorter after a failed
  // allocation; the deepest level up to `steps` is taken.
  return chain->levels[std::min<size_t>(size_t(steps), chain->levels.size()) - 1];
}

PictureStandIn PictureLevels::standIn(const Picture& picture, double devicePerPixel, const QRectF& visible) {
  const QImage& chosen = choose(picture, devicePerPixel);
  const QRectF whole(picture->rect());
  // The address tells whether choose() returned the picture itself. Smaller copies and other
  // formats need no conversion and are handed out whole.
  if (&chosen != picture.get() || !swapsToArgb(*picture)) return {chosen, whole};
  const QRect cut = visible.toAlignedRect().adjusted(-2, -2, 2, 2).intersected(picture->rect());
  if (cut.isEmpty()) return {chosen, whole};
  // Growing the vector does not disturb cuts already handed out: they point at pixel memory, which
  // stays put when a QImage is moved.
  if (scratchInUse_ == scratches_.size()) scratches_.emplace_back();
  QImage& scratch = scratches_[scratchInUse_];
  if (scratch.width() < cut.width() || scratch.height() < cut.height()) {
    // Grows in both directions and never shrinks: an 800 x 600 buffer asked for 600 x 700 becomes
    // 800 x 700.
    scratch = allocateImage(cut.size().expandedTo(scratch.size()), QImage::Format_ARGB32_Premultiplied);
    if (scratch.isNull()) return {chosen, whole};
  }
  // Claimed only once the buffer exists, so a failed allocation leaves the slot for the next
  // picture.
  ++scratchInUse_;
  // A view of the buffer's top-left corner with the buffer's own stride, since the buffer may be
  // wider than the cut. It owns no pixels.
  QImage converted(scratch.bits(), cut.width(), cut.height(), scratch.bytesPerLine(),
                   QImage::Format_ARGB32_Premultiplied);
  const uchar* src = picture->constBits();
  const qsizetype srcStride = picture->bytesPerLine();
  uchar* dst = converted.bits();
  const qsizetype dstStride = converted.bytesPerLine();
  inParallel(cut.height(), [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      const uchar* in = src + srcStride * (cut.top() + y) + size_t(cut.left()) * 4;
      uchar* out = dst + dstStride * y;
      for (int x = 0; x < cut.width(); ++x) {
        out[x * 4 + 0] = in[x * 4 + 2];
        out[x * 4 + 1] = in[x * 4 + 1];
        out[x * 4 + 2] = in[x * 4 + 0];
        out[x * 4 + 3] = in[x * 4 + 3];
      }
    }
  });
  return {converted, QRectF(cut)};
}

void PictureLevels::update(const Picture& previous, const Picture& now, int firstRow, int lastRow) {
  auto chain = std::find_if(chains_.begin(), chains_.end(), [&](const Chain& c) { return c.isOf(previous); });
  if (chain == chains_.end()) return;
  if (!now || now->size() != previous->size() || now->format() != previous->format()) {
    chains_.erase(chain);
    return;
  }
  // The chain now answers to the new picture, so choose() finds the existing copies under it.
  chain->source = now;
  for (size_t i = 0; i < chain->levels.size(); ++i) {
    const QImage& from = i == 0 ? *now : chain->levels[i - 1];
    QImage& to = chain->levels[i];
    const int shift = int(i) + 1;
    // Each level halves the row numbers once more: changed rows 5 to 9 touch rows 2 to 4 of the
    // first copy and 1 to 2 of the second. Levels are remade in order because each reads the one
    // before. Clamping makes a range outside the copy empty.
    const int first = std::clamp(firstRow >> shift, 0, to.height());
    const int end = std::clamp((lastRow >> shift) + 1, first, to.height());
    reduceRows(from, to, 1, i == 0 && swapsToArgb(from), first, end);
  }
}

void PictureLevels::forget(const Picture& picture) {
  std::erase_if(chains_, [&](const Chain& c) { return c.isOf(picture); });
}

void PictureLevels::sweep() {
  // A chain survives if choose() met its picture since the last sweep and the picture still
  // exists. The flags are cleared afterwards, so each chain has to be used again before the next
  // sweep.
  std::erase_if(chains_, [](const Chain& c) { return !c.used || c.source.expired(); });
  for (auto& chain : chains_) chain.used = false;
}

}  // namespace kelvane::cutout
