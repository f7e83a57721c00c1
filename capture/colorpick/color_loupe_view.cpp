#include "color_loupe_view.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "l10n.h"

namespace kelvane {

namespace {

constexpr double kBadgeHeight = 30;
constexpr double kSwatchRoom = 20;
// The circle stays this far from the display's edges (radius 84 plus 8).
constexpr double kEdgeRoom = 92;
// Room the badge needs below the circle: its gap, its height and a margin.
constexpr double kBadgeRoom = 40;

QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, alpha); }
QColor black(double alpha) { return QColor::fromRgbF(0, 0, 0, alpha); }
QColor panelFill() { return QColor::fromRgbF(14 / 255.0, 20 / 255.0, 34 / 255.0, 0.78); }

QFont badgeFont() {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPixelSize(13);
  f.setWeight(QFont::Medium);
  return f;
}

QFont hintFont() {
  QFont f;
  f.setPixelSize(12);
  return f;
}

QString joinHints(const char* last) {
  QStringList parts;
  for (const char* key :
       {"desktop.colorpicker.hint.pick", "desktop.colorpicker.hint.nudge", "desktop.colorpicker.hint.zoom", last})
    parts << l10n::localizedString(QString::fromLatin1(key));
  return parts.join(QStringLiteral(" \u00B7 "));
}

}  // namespace

ColorLoupeView::ColorLoupeView(QWidget* parent) : QWidget(parent), badgeFont_(badgeFont()) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  resize(kSize.toSize());
}

QString ColorLoupeView::badgeText() const {
  switch (flash) {
    case Flash::copied: return l10n::localizedString(QStringLiteral("desktop.colorpicker.hud.copied"));
    case Flash::failed: return l10n::localizedString(QStringLiteral("desktop.colorpicker.hud.failed"));
    case Flash::none: break;
  }
  return sample ? sample->hex : QStringLiteral("\u2014");
}

QRectF ColorLoupeView::badgeRect(QPointF center, double radius) const {
  const bool swatch = flash == Flash::none;
  const double width = QFontMetricsF(badgeFont_).horizontalAdvance(badgeText()) + (swatch ? kSwatchRoom : 0) + 28;
  const double middle = badgeAbove ? center.y() - radius - 25 : center.y() + radius + 25;
  return {center.x() - width / 2, middle - kBadgeHeight / 2, width, kBadgeHeight};
}

void ColorLoupeView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double scale = window() && window()->windowHandle() ? window()->windowHandle()->devicePixelRatio() : 2;
  const double hairline = 1 / scale;

  const bool haveGrid = sample && sample->gridSpan > 0 &&
                        sample->gridColors.size() == std::size_t(sample->gridSpan) * std::size_t(sample->gridSpan);
  const int n = sample ? std::max(sample->gridSpan, 1) : 21;
  const double cell = kGrid.width() / n;

  // The shadow under the circle: black at 0.28 fading out over 12 points, 6 points down. Drawn
  // as a few rings rather than a blur, which would cost more than the rest of the loupe.
  painter.setPen(Qt::NoPen);
  constexpr int kShadowRings = 4;
  for (int k = kShadowRings; k >= 1; --k) {
    const double grow = 12.0 * k / kShadowRings;
    painter.setBrush(black(0.28 / kShadowRings));
    painter.drawEllipse(kOuter.center() + QPointF(0, 6), kOuter.width() / 2 - 6 + grow, kOuter.height() / 2 - 6 + grow);
  }

  painter.save();
  QPainterPath disc;
  disc.addEllipse(kGrid);
  painter.setClipPath(disc);
  if (haveGrid) {
    // One pixel per cell, enlarged without smoothing: every cell a sharp square, no seams.
    const QImage cells(reinterpret_cast<const uchar*>(sample->gridColors.data()), n, n, n * 4, QImage::Format_RGB32);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(kGrid, cells);
  } else {
    painter.fillRect(kGrid, Qt::black);
  }
  QPainterPath lines;
  for (int k = 0; k <= n; ++k) {
    lines.moveTo(kGrid.left() + k * cell, kGrid.top());
    lines.lineTo(kGrid.left() + k * cell, kGrid.bottom());
    lines.moveTo(kGrid.left(), kGrid.top() + k * cell);
    lines.lineTo(kGrid.right(), kGrid.top() + k * cell);
  }
  painter.strokePath(lines, QPen(black(0.1), hairline));
  const int m = n / 2;
  const QRectF centre(kGrid.left() + m * cell, kGrid.top() + m * cell, cell, cell);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(Qt::white, 2));
  painter.drawRect(centre.adjusted(-1, -1, 1, 1));
  painter.setPen(QPen(black(0.85), 1));
  painter.drawRect(centre.adjusted(0.5, 0.5, -0.5, -0.5));
  painter.restore();

  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(sample ? sample->color : QColor(Qt::gray), 6));
  painter.drawEllipse(kRing);
  painter.setPen(QPen(black(0.15), hairline));
  painter.drawEllipse(kGrid);
  painter.setPen(QPen(white(0.9), hairline));
  painter.drawEllipse(kOuter);
  drawBadge(painter, kCenter, kRadius);
}

void ColorLoupeView::drawBadge(QPainter& painter, QPointF center, double radius) const {
  const QFont& font = badgeFont_;
  const QString text = badgeText();
  const bool swatch = flash == Flash::none;
  const QRectF badge = badgeRect(center, radius);
  painter.setBrush(panelFill());
  painter.setPen(QPen(white(0.14), 1));
  painter.drawRoundedRect(badge, kBadgeHeight / 2, kBadgeHeight / 2);
  double x = badge.left() + 14;
  if (swatch) {
    if (sample) {
      painter.setBrush(sample->color);
      painter.setPen(QPen(white(0.25), 1));
      painter.drawRoundedRect(QRectF(x, badge.center().y() - 6, 12, 12), 3, 3);
    }
    x += kSwatchRoom;
  }
  const QFontMetricsF metrics(font);
  painter.setFont(font);
  painter.setPen(flash == Flash::copied ? QColor(52, 214, 160) : QColor(Qt::white));
  painter.drawText(QPointF(x, badge.center().y() - metrics.height() / 2 + metrics.ascent()), text);
}

PickHintBar::PickHintBar(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  resize(int(std::ceil(QFontMetricsF(hintFont()).horizontalAdvance(text_))) + 32, 28);
}

void PickHintBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  painter.setPen(Qt::NoPen);
  painter.setBrush(panelFill());
  painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  painter.setFont(hintFont());
  painter.setPen(white(0.78));
  painter.drawText(r, Qt::AlignCenter, text_);
}

QString standaloneHintText() { return joinHints("desktop.colorpicker.hint.exit"); }
QString captureHintText() { return joinHints("desktop.colorpicker.hint.backToEdit"); }

LoupePlacement placeLoupe(QPointF local, QSizeF size) {
  LoupePlacement p;
  p.center = {std::min(size.width() - kEdgeRoom, std::max(kEdgeRoom, local.x())),
              std::min(size.height() - kEdgeRoom, std::max(kEdgeRoom, local.y()))};
  p.badgeAbove = size.height() - p.center.y() - ColorLoupeView::kRadius - kBadgeRoom < 8;
  p.frame = QRectF(p.center - ColorLoupeView::kCenter, ColorLoupeView::kSize);
  return p;
}

}  // namespace kelvane
