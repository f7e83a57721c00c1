#include "shadow.h"

#include <QCache>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <memory>

#include "blur.h"

namespace kelvane::ui {

namespace {

struct MaskKey {
  int width, height;
  qint64 cornerRadius, blurRadius;  // in 1/64 pixel
  QRgb color;
  qint64 ratio;
  bool operator==(const MaskKey&) const = default;
};

size_t qHash(const MaskKey& k, size_t seed = 0) {
  return qHashMulti(seed, k.width, k.height, k.cornerRadius, k.blurRadius, k.color, k.ratio);
}

struct ShadowImage {
  QImage image;      // premultiplied, device pixels, with its pixel ratio set
  double pad = 0.0;  // logical pixels between the image's edge and the shape's
};

// Bounded by bytes; entries for sizes no longer shown fall out first.
QCache<MaskKey, ShadowImage>& cache() {
  static QCache<MaskKey, ShadowImage> c(48 * 1024 * 1024);
  return c;
}

// Shapes of more device pixels than this get a stretched shadow.
constexpr double kStretchedShadowArea = 1024.0 * 1024.0;

qint64 fixed(double v) { return static_cast<qint64>(std::llround(v * 64.0)); }

const ShadowImage* shadowImage(const QSizeF& size, double cornerRadius, const KVShadowSpec& spec, double ratio) {
  const MaskKey key{static_cast<int>(std::ceil(size.width() * ratio)),
                    static_cast<int>(std::ceil(size.height() * ratio)),
                    fixed(cornerRadius),
                    fixed(spec.radius),
                    spec.color.rgba(),
                    fixed(ratio)};
  if (const ShadowImage* hit = cache().object(key)) return hit;

  const double sigma = spec.radius / 2.0;
  const double pad = std::ceil(3.0 * sigma);
  const int padPx = static_cast<int>(std::ceil(pad * ratio));
  // Blur the shape's coverage alone (one channel), then give it the colour.
  QImage coverage(key.width + 2 * padPx, key.height + 2 * padPx, QImage::Format_Alpha8);
  coverage.fill(0);
  {
    QPainter p(&coverage);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.scale(ratio, ratio);
    const QRectF shape(padPx / ratio, padPx / ratio, size.width(), size.height());
    p.drawRoundedRect(shape, cornerRadius, cornerRadius);
  }
  gaussianBlur(coverage, sigma * ratio);
  QImage mask(coverage.size(), QImage::Format_ARGB32_Premultiplied);
  mask.fill(spec.color);
  {
    QPainter p(&mask);
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, coverage);
  }
  mask.setDevicePixelRatio(ratio);
  auto* entry = new ShadowImage{std::move(mask), padPx / ratio};
  const auto cost = static_cast<qsizetype>(entry->image.sizeInBytes());
  if (cost > cache().maxCost()) {
    // Too large to keep: drawn once from here and rebuilt next time.
    static std::unique_ptr<ShadowImage> oversized;
    oversized.reset(entry);
    return oversized.get();
  }
  cache().insert(key, entry, cost);
  return cache().object(key);
}

// Draws the shadow `s` of a shape `small` wide and high stretched to `shape`: past the corners a
// blurred edge is the same all along, so the middle row and column of the small one stand for it.
void drawStretched(QPainter& painter, const ShadowImage& s, const QRectF& shape, QPointF offset) {
  const QImage& image = s.image;
  const double ratio = image.devicePixelRatio();
  const int cx = image.width() / 2, cy = image.height() / 2;
  const double xs[] = {0, double(cx), cx + 1.0, double(image.width())};
  const double ys[] = {0, double(cy), cy + 1.0, double(image.height())};
  const QRectF target(shape.left() - s.pad + offset.x(), shape.top() - s.pad + offset.y(), shape.width() + 2 * s.pad,
                      shape.height() + 2 * s.pad);
  const double tx[] = {target.left(), target.left() + cx / ratio, target.right() - (image.width() - cx - 1) / ratio,
                       target.right()};
  const double ty[] = {target.top(), target.top() + cy / ratio, target.bottom() - (image.height() - cy - 1) / ratio,
                       target.bottom()};
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column)
      painter.drawImage(QRectF(QPointF(tx[column], ty[row]), QPointF(tx[column + 1], ty[row + 1])), image,
                        QRectF(QPointF(xs[column], ys[row]), QPointF(xs[column + 1], ys[row + 1])));
}

}  // namespace

KVShadowList resolveShadows(const std::vector<KVShadowValue>& values) {
  KVShadowList out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back({v.color.color(), v.radius, v.x, v.y});
  return out;
}

KVShadowList shadowsForScheme(const KVShadowList& list, ColorScheme scheme) {
  if (scheme != ColorScheme::dark || list.empty()) return list;
  const KVShadowSpec& last = list.back();
  return {{QColor::fromRgbF(0, 0, 0, 0.35f), last.radius, last.x, last.y}};
}

QMargins shadowMargins(const KVShadowList& list) {
  QMargins m;
  for (const auto& s : list) {
    const double reach = s.radius;
    m.setLeft(std::max(m.left(), static_cast<int>(std::ceil(reach - s.x))));
    m.setRight(std::max(m.right(), static_cast<int>(std::ceil(reach + s.x))));
    m.setTop(std::max(m.top(), static_cast<int>(std::ceil(reach - s.y))));
    m.setBottom(std::max(m.bottom(), static_cast<int>(std::ceil(reach + s.y))));
  }
  return m;
}

void paintTokenShadow(QPainter& painter, const QRectF& shape, double cornerRadius, const KVShadowList& list,
                      ColorScheme scheme) {
  if (shape.isEmpty()) return;
  const KVShadowList shadows = shadowsForScheme(list, scheme);
  const double radius = std::clamp(cornerRadius, 0.0, std::min(shape.width(), shape.height()) / 2.0);
  const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // The last spec wraps all earlier ones, so it lies lowest.
  for (auto it = shadows.rbegin(); it != shadows.rend(); ++it) {
    if (it->color.alpha() == 0) continue;
    // A large shape's shadow is made from a small one that keeps its corners and edges: blurring
    // the whole area would take far longer and hold megabytes per size.
    const double reach = radius + std::ceil(3.0 * it->radius / 2.0) + 1;
    const QSizeF small(std::min(shape.width(), 2 * reach + 2), std::min(shape.height(), 2 * reach + 2));
    if (shape.width() * shape.height() * ratio * ratio > kStretchedShadowArea && small != shape.size()) {
      if (const ShadowImage* s = shadowImage(small, radius, *it, ratio))
        drawStretched(painter, *s, shape, QPointF(it->x, it->y));
      continue;
    }
    const ShadowImage* s = shadowImage(shape.size(), radius, *it, ratio);
    if (!s) continue;
    painter.drawImage(QPointF(shape.left() - s->pad + it->x, shape.top() - s->pad + it->y), s->image);
  }
}

KVBlurredShadow blurredShadow(QSize size, const std::function<void(QPainter&)>& paintCoverage, double sigma,
                              const QColor& color) {
  if (size.isEmpty() || !std::isfinite(sigma)) return {};
  sigma = std::max(sigma, 0.0);
  const int pad = static_cast<int>(std::ceil(3.0 * sigma));
  // Past a standard deviation of 16 pixels a mask of a quarter the size (or smaller) blurs to the
  // same soft edge at a fraction of the cost.
  const int factor = sigma > 16 ? std::min(static_cast<int>(sigma / 8), 8) : 1;
  const int w = (size.width() + 2 * pad + factor - 1) / factor, h = (size.height() + 2 * pad + factor - 1) / factor;
  QImage mask(w, h, QImage::Format_Alpha8);
  if (mask.isNull()) return {};
  mask.fill(0);
  {
    QPainter p(&mask);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    p.scale(1.0 / factor, 1.0 / factor);
    p.translate(pad, pad);
    paintCoverage(p);
  }
  gaussianBlur(mask, sigma / factor);
  QImage tinted(mask.size(), QImage::Format_ARGB32_Premultiplied);
  tinted.fill(color);
  {
    QPainter p(&tinted);
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, mask);
  }
  return {std::move(tinted), pad, factor};
}

KVDeviceSpace KVDeviceSpace::of(const QPainter& painter) {
  KVDeviceSpace space;
  space.toDevice = painter.deviceTransform();
  space.scale = std::sqrt(std::abs(space.toDevice.determinant()));
  if (const QPaintDevice* device = painter.device()) {
    space.ratio = device->devicePixelRatioF();
    space.visible = QRectF(0, 0, device->width() * space.ratio, device->height() * space.ratio);
  }
  if (painter.hasClipping()) space.visible &= space.toDevice.map(painter.clipPath()).boundingRect();
  return space;
}

void KVDeviceSpace::draw(QPainter& painter, const QImage& image, const QRectF& deviceRect) const {
  painter.save();
  painter.resetTransform();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(deviceRect.topLeft() / ratio, deviceRect.size() / ratio), image);
  painter.restore();
}

void paintPathShadow(QPainter& painter, const QPainterPath& path, const QColor& color, double radius, QPointF offset) {
  if (color.alpha() == 0 || path.isEmpty() || !std::isfinite(radius) || painter.device() == nullptr) return;
  const KVDeviceSpace space = KVDeviceSpace::of(painter);
  // The blur follows the drawing's scale.
  const double sigma = std::max(radius, 0.0) / 2.0 * space.scale;
  const int pad = static_cast<int>(std::ceil(3.0 * sigma));
  const QPainterPath devicePath = space.toDevice.map(path.translated(offset));
  // The blur adds its own reach around the shape.
  const QRect pixels = (devicePath.boundingRect() & space.visible.adjusted(-pad, -pad, pad, pad)).toAlignedRect();
  if (pixels.isEmpty()) return;
  const KVBlurredShadow shadow = blurredShadow(
      pixels.size(),
      [&](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawPath(devicePath.translated(-pixels.topLeft()));
      },
      sigma, color);
  if (!shadow.image.isNull()) space.draw(painter, shadow.image, shadow.area(pixels.topLeft()));
}

int shadowCacheCount() { return static_cast<int>(cache().count()); }
void clearShadowCache() { cache().clear(); }

}  // namespace kelvane::ui
