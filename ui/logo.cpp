/*
 * Loads SVG artwork by name, renders it to images at device resolution and paints these centred in
 * small fixed-size widgets. Two static caches serve all the widgets: artwork() keeps one parsed
 * renderer per name, and renderedArtwork() keeps finished images by name, pixel size and tint.
 * Each widget works out its logical size, multiplies it by the device pixel ratio to ask for an
 * image, and sets that ratio on the image before drawing.
 */
#include "logo.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "color_value.h"
#include "l10n.h"
#include "theme.h"

// Q_INIT_RESOURCE has to be expanded outside any namespace, so it sits in this function ahead of
// kelvane::ui.
static void initLogoResources() { Q_INIT_RESOURCE(ui); }

namespace kelvane::ui {

namespace {

QSvgRenderer* artwork(const QString& name) {
  static std::map<QString, std::unique_ptr<QSvgRenderer>> loaded;
  if (auto it = loaded.find(name); it != loaded.end()) return it->second.get();
  initLogoResources();
  auto r = std::make_unique<QSvgRenderer>(QStringLiteral(":/kelvane/ui/logo/%1.svg").arg(name));
  // A failed load is stored as null and not tried again; callers have to check for null.
  if (!r->isValid()) r.reset();
  return loaded.emplace(name, std::move(r)).first->second.get();
}

double aspectOf(const QString& name) {
  QSvgRenderer* r = artwork(name);
  if (!r) return 0.0;
  const QRectF box = r->viewBoxF();
  return box.height() > 0 ? box.width() / box.height() : 0.0;
}

QSize ceilSize(QSizeF s) {
  // The small subtraction absorbs floating-point noise: 46.0000000001 stays 46, while 19.08 still
  // becomes 20.
  return QSize(static_cast<int>(std::ceil(s.width() - 1e-9)), static_cast<int>(std::ceil(s.height() - 1e-9)));
}

// The artwork rendered once per name, size in device pixels and tint (none keeps its own colours):
// the logo sits over the animated background, so it is painted again many times a second.
QImage renderedArtwork(const QString& name, QSizeF deviceSize, std::optional<QColor> tint) {
  static std::map<std::tuple<QString, int, int, QRgb, bool>, QImage> cache;
  const QSize pixels = ceilSize(deviceSize);
  // The final flag keeps "no tint" apart from a fully transparent tint, whose rgba() can also be
  // 0.
  const auto key = std::make_tuple(name, pixels.width(), pixels.height(), tint ? tint->rgba() : 0u, tint.has_value());
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  QSvgRenderer* r = artwork(name);
  if (!r || pixels.isEmpty()) return {};
  QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  {
    // The inner scope ends this painter before the image is cached and returned.
    QPainter lp(&layer);
    lp.setRenderHint(QPainter::Antialiasing);
    // Rendering uses the exact fractional size inside the rounded-up image, so rounding does not
    // stretch the artwork.
    r->render(&lp, QRectF(QPointF(0, 0), deviceSize));
    if (tint) {
      // SourceIn keeps the alpha already drawn and replaces the colour, so the fill tints only the
      // shape and its soft edges.
      lp.setCompositionMode(QPainter::CompositionMode_SourceIn);
      lp.fillRect(layer.rect(), *tint);
    }
  }
  // Clearing everything past 32 entries keeps the cache at 33 images or fewer. Images are returned
  // by value, so a caller's copy outlives the clearing.
  if (cache.size() > 32) cache.clear();
  return cache.emplace(key, layer).first->second;
}

void describe(QWidget* w) {
  w->setAccessibleName(l10n::localizedString(QStringLiteral("Kelvane")));
  w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  w->setAttribute(Qt::WA_TranslucentBackground);
}

}  // namespace

double logoMarkAspect() { return aspectOf(QStringLiteral("logo-square")); }
double logoWordmarkAspect() { return aspectOf(QStringLiteral("logo-wordmark")); }

// ---- mark ----------------------------------------------------------------------------------------

LogoMark::LogoMark(double size, QWidget* parent) : QWidget(parent), size_(size) { describe(this); }

QSizeF LogoMark::logicalSize() const { return size_ > 0 ? QSizeF(size_, size_) : QSizeF(0, 0); }

QSize LogoMark::sizeHint() const { return ceilSize(logicalSize()); }

void LogoMark::paintEvent(QPaintEvent*) {
  QSvgRenderer* r = artwork(QStringLiteral("logo-square"));
  if (size_ <= 0 || !r) return;
  // Scaled to fit the square, centred, aspect kept.
  const QSizeF fitted = r->viewBoxF().size().scaled(logicalSize(), Qt::KeepAspectRatio);
  const QPointF origin((width() - fitted.width()) / 2, (height() - fitted.height()) / 2);
  const double ratio = devicePixelRatioF();
  // At a ratio of 1.5, artwork fitted to 46 by 46 is rendered at 69 by 69 pixels and, with the
  // ratio set below, still covers 46 logical units.
  QImage layer = renderedArtwork(QStringLiteral("logo-square"), fitted * ratio, std::nullopt);
  if (layer.isNull()) return;
  layer.setDevicePixelRatio(ratio);
  QPainter p(this);
  p.drawImage(origin, layer);
}

// ---- wordmark ------------------------------------------------------------------------------------

LogoWordmark::LogoWordmark(double size, QWidget* parent) : QWidget(parent), size_(size) { describe(this); }

QSizeF LogoWordmark::logicalSize() const {
  if (size_ <= 0) return QSizeF(0, 0);
  // Size 18 gives a height of 19.08, which sizeHint() rounds up to 20. If the artwork is missing,
  // its aspect of 0 makes the width 0 and nothing is painted.
  const double height = size_ * 1.06;
  return QSizeF(height * logoWordmarkAspect(), height);
}

QSize LogoWordmark::sizeHint() const { return ceilSize(logicalSize()); }

void LogoWordmark::paintEvent(QPaintEvent*) {
  QSvgRenderer* r = artwork(QStringLiteral("logo-wordmark"));
  const QSizeF size = logicalSize();
  if (size.isEmpty() || !r) return;
  // The artwork is a shape; it takes the scheme's text colour.
  const double ratio = devicePixelRatioF();
  // The tint is part of the cache key, so after a scheme change the other colour gets its own
  // image.
  QImage layer = renderedArtwork(QStringLiteral("logo-wordmark"), size * ratio,
                                 cachedHexColor(pick(currentScheme(), "#1B2532", "#EAF0F7")));
  if (layer.isNull()) return;
  layer.setDevicePixelRatio(ratio);
  QPainter p(this);
  p.drawImage(QPointF(0, (height() - size.height()) / 2), layer);
}

// ---- lockup --------------------------------------------------------------------------------------

LogoLockup::LogoLockup(QWidget* parent) : QWidget(parent) {
  describe(this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  mark_ = new LogoMark(46, this);
  wordmark_ = new LogoWordmark(18, this);
  row->addWidget(mark_, 0, Qt::AlignVCenter);
  row->addWidget(wordmark_, 0, Qt::AlignVCenter);
}

}  // namespace kelvane::ui
