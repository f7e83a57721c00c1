/*
 * Works out the pixel sizes of a recording from the kind of target, the pixels per point and the
 * chosen height class, and maps that class to and from its name. The sizes form a chain, from
 * content to MP4 output to GIF, each computed from the one before and made even. Nothing is stored
 * between calls, so equal input gives equal sizes.
 */
#include "record_settings.h"

#include <algorithm>
#include <cmath>

namespace kelvane {

namespace {

// Indexed by the enum's value and read in step with kAllRecordResolutions, so the three must keep
// the same order.
constexpr std::array<std::string_view, 4> kRawNames = {"original", "p1080", "p720", "p480"};

// The smallest whole-pixel rectangle holding `points` scaled by `scale`.
QRect enclosingPixels(const QRectF& points, double scale) {
  // Grows outward, so partly covered pixels are kept: at scale 1.5, points 1 to 4 are pixels 1.5
  // to 6 and become 1 to 6, five wide.
  const double left = std::floor(points.left() * scale);
  const double top = std::floor(points.top() * scale);
  const double right = std::ceil(points.right() * scale);
  const double bottom = std::ceil(points.bottom() * scale);
  return QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
               static_cast<int>(bottom - top));
}

}  // namespace

QString rawValue(KVRecordResolution resolution) {
  return QString::fromLatin1(kRawNames[static_cast<std::size_t>(resolution)].data());
}

std::optional<KVRecordResolution> recordResolutionFromRaw(std::string_view raw) {
  for (std::size_t i = 0; i < kRawNames.size(); ++i)
    if (kRawNames[i] == raw) return kAllRecordResolutions[i];
  return std::nullopt;
}

std::optional<int> heightCap(KVRecordResolution resolution) {
  switch (resolution) {
    case KVRecordResolution::original: return std::nullopt;
    case KVRecordResolution::p1080: return 1080;
    case KVRecordResolution::p720: return 720;
    case KVRecordResolution::p480: return 480;
  }
  return std::nullopt;
}

int evenSize(long long n) {
  if (n < 3) return 2;
  const long long even = n % 2 != 0 ? n - 1 : n;
  // The upper bound is even itself and fits an int.
  return static_cast<int>(std::min<long long>(even, 1LL << 30));
}

int evenRounded(double value) {
  if (!std::isfinite(value)) return 2;
  // Clamped before the cast, since converting a double outside the integer's range is undefined.
  return evenSize(static_cast<long long>(std::round(std::clamp(value, -1e12, 1e12))));
}

KVRecordSizes computeRecordSizes(const KVRecordTarget::Kind& kind, int imageW, int imageH, double scale,
                                 KVRecordResolution resolution) {
  KVRecordSizes s;
  if (const auto* region = std::get_if<KVRecordTarget::Region>(&kind)) {
    s.captureW = imageW;
    s.captureH = imageH;
    s.cropPx = enclosingPixels(region->rect, scale);
    // The crop keeps its true size while the content is made even: a crop 5 pixels wide gives
    // content 4 wide.
    s.contentW = evenRounded(s.cropPx->width());
    s.contentH = evenRounded(s.cropPx->height());
  } else if (const auto* window = std::get_if<KVRecordTarget::Window>(&kind)) {
    s.captureW = evenRounded(window->rect.width() * scale);
    s.captureH = evenRounded(window->rect.height() * scale);
    s.contentW = s.captureW;
    s.contentH = s.captureH;
  } else {
    s.captureW = imageW;
    s.captureH = imageH;
    s.contentW = evenSize(imageW);
    s.contentH = evenSize(imageH);
  }
  const std::optional<int> cap = heightCap(resolution);
  // Content below the cap is not enlarged. 2560 x 1440 under a cap of 1080 gives the factor 0.75
  // and an output of 1920 x 1080.
  s.renderScale = cap && s.contentH > *cap ? static_cast<double>(*cap) / s.contentH : 1.0;
  s.outW = evenRounded(s.contentW * s.renderScale);
  s.outH = evenRounded(s.contentH * s.renderScale);
  // An output of 1920 x 1080 is scaled by 1600 / 1920 to a GIF of 1600 x 900; a smaller one keeps
  // its size.
  const double k = std::min(1.0, kGifLongEdge / std::max(s.outW, s.outH));
  s.gifW = evenRounded(s.outW * k);
  s.gifH = evenRounded(s.outH * k);
  return s;
}

KVRecordSizes computeRecordSizes(const KVRecordTarget& target, KVRecordResolution resolution) {
  return computeRecordSizes(target.kind, target.captured.image.width(), target.captured.image.height(),
                            target.captured.scale, resolution);
}

}  // namespace kelvane
