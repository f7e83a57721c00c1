/*
 * Paints the loupe and the hint bar, and works out where the loupe goes. On each paint,
 * prepareLayers redraws the fixed parts of the circle if the pixel ratio changed, composeCircle
 * blends them with the sample's cells into one image, and the centre outline and the badge are
 * drawn over it. The owner sets the sample, the badge side and the flash beforehand and then asks
 * for a repaint. Geometry is in the view's own units, except in the cached layers and the composed
 * circle, which are in device pixels.
 */
#include "color_loupe_view.h"

#include <QFontDatabase>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>

#include "l10n.h"

namespace kelvane {

namespace {

constexpr double kBadgeHeight = 30;
// The swatch is 12 wide, which leaves 8 before the text.
constexpr double kSwatchRoom = 20;
// The circle stays this far from the display's edges (radius 84 plus 8).
constexpr double kEdgeRoom = 92;
// Room the badge needs below the circle: its gap, its height and a margin.
constexpr double kBadgeRoom = 40;

QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, alpha); }
QColor black(double alpha) { return QColor::fromRgbF(0, 0, 0, alpha); }
QColor panelFill() { return QColor::fromRgbF(14 / 255.0, 20 / 255.0, 34 / 255.0, 0.78); }

// In a fixed-pitch font hex codes of equal length are equally wide, so the badge keeps its width
// while the colour changes.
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

// The hint lines of the two pickers share their first three parts and differ in the last.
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

// A flash takes precedence over the colour; with neither, a dash is shown.
QString ColorLoupeView::badgeText() const {
  switch (flash) {
    case Flash::copied: return l10n::localizedString(QStringLiteral("desktop.colorpicker.hud.copied"));
    case Flash::failed: return l10n::localizedString(QStringLiteral("desktop.colorpicker.hud.failed"));
    case Flash::none: break;
  }
  return sample ? sample->hex : QStringLiteral("\u2014");
}

// The 28 is 14 of padding at each end, where drawBadge starts. For the view's own circle the
// middle lies at 148 + 84 + 25 = 257 below or 39 above, so the badge spans 242 to 272 or 24 to 54,
// both within the view's height of 296.
QRectF ColorLoupeView::badgeRect(QPointF center, double radius) const {
  const bool swatch = flash == Flash::none;
  const double width = QFontMetricsF(badgeFont_).horizontalAdvance(badgeText()) + (swatch ? kSwatchRoom : 0) + 28;
  const double middle = badgeAbove ? center.y() - radius - 25 : center.y() + radius + 25;
  return {center.x() - width / 2, middle - kBadgeHeight / 2, width, kBadgeHeight};
}

void ColorLoupeView::prepareLayers(double scale) {
  // The scale starts at 0, so the first paint builds the layers.
  if (layers_.scale == scale) return;
  Layers l;
  l.scale = scale;
  // At a ratio of 1.5 the layers are 276 pixels wide, the grid is 234, and its offset is (21, 12).
  l.side = qRound(kLayers.width() * scale);
  l.gridSide = qRound(kGrid.width() * scale);
  l.gridOffset = QPoint(qRound((kGrid.left() - kLayers.left()) * scale), qRound((kGrid.top() - kLayers.top()) * scale));
  auto layer = [&] {
    QImage image(l.side, l.side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
  };
  // Each layer is painted once with the painter, in the loupe's own coordinates.
  auto paint = [&](QImage& image, const std::function<void(QPainter&)>& draw) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    // Applied after the scale, so it counts in view units: the corner of kLayers, (18, 62), lands
    // on pixel (0, 0).
    painter.translate(-kLayers.topLeft());
    draw(painter);
  };
  // One device pixel, in view units.
  const double hairline = 1 / scale;
  // The shadow under the circle: black at 0.28 fading out over 12 points, 6 points down, as a few
  // rings rather than a blur.
  l.shadow = layer();
  paint(l.shadow, [](QPainter& painter) {
    painter.setPen(Qt::NoPen);
    constexpr int kShadowRings = 4;
    // Four discs with radii 90, 87, 84 and 81, each at alpha 0.07, lie on top of each other; where
    // they overlap fully they add up to about 0.25. The largest reaches y = 154 + 90 = 244, just
    // inside kLayers, which ends at 246.
    for (int k = kShadowRings; k >= 1; --k) {
      const double grow = 12.0 * k / kShadowRings;
      painter.setBrush(black(0.28 / kShadowRings));
      painter.drawEllipse(kOuter.center() + QPointF(0, 6), kOuter.width() / 2 - 6 + grow,
                          kOuter.height() / 2 - 6 + grow);
    }
  });
  l.hairlines = layer();
  paint(l.hairlines, [hairline](QPainter& painter) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(black(0.15), hairline));
    painter.drawEllipse(kGrid);
    painter.setPen(QPen(white(0.9), hairline));
    painter.drawEllipse(kOuter);
  });
  // Coverages are the alpha of opaque white drawn alone.
  auto coverage = [&](const std::function<void(QPainter&)>& draw) {
    QImage image = layer();
    paint(image, draw);
    std::vector<std::uint8_t> out(std::size_t(l.side) * std::size_t(l.side));
    for (int y = 0; y < l.side; ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < l.side; ++x) out[std::size_t(y) * std::size_t(l.side) + std::size_t(x)] = qAlpha(row[x]);
    }
    return out;
  };
  l.disc = coverage([](QPainter& painter) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(kGrid);
  });
  l.ring = coverage([](QPainter& painter) {
    painter.setBrush(Qt::NoBrush);
    // A pen of 6 on a radius of 81 covers 78 to 84, exactly the band between the grid disc and the
    // outer hairline.
    painter.setPen(QPen(Qt::white, 6));
    painter.drawEllipse(kRing);
  });
  // This also empties the cell and border maps, so composeCircle builds them again for the new
  // size.
  layers_ = std::move(l);
}

namespace {

// x·a + y·b per channel of two premultiplied pixels, a + b = 255.
inline std::uint32_t interpolate255(std::uint32_t x, std::uint32_t a, std::uint32_t y, std::uint32_t b) {
  // Two channels are handled at once, each in 16 bits of its own. As a + b is 255, a channel's sum
  // is at most 255 · 255 = 65025 and cannot spill into its neighbour.
  std::uint32_t t = (x & 0xff00ff) * a + (y & 0xff00ff) * b;
  // Divides by 255 with rounding, without a division: 255 · 230 = 58650, plus 229 and 128 is
  // 59007, and shifted right by 8 that is 230.
  t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
  x = ((x >> 8) & 0xff00ff) * a + ((y >> 8) & 0xff00ff) * b;
  x = (x + ((x >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
  return x | t;
}

// Premultiplied `source` over `dest`.
inline std::uint32_t over(std::uint32_t source, std::uint32_t dest) {
  const std::uint32_t a = 255 - (source >> 24);
  // A premultiplied pixel with alpha 0 adds nothing, so the blend is skipped.
  if (a == 255) return dest;
  return source + interpolate255(dest, a, 0, 0);
}

// A cell border darkens the cell by a tenth, as a hairline of black at 0.1 would.
inline std::uint32_t bordered(std::uint32_t pixel) { return interpolate255(pixel, 230, 0xff000000, 25); }

}  // namespace

void ColorLoupeView::composeCircle() {
  const Layers& l = layers_;
  // The cell lookups below rely on this size check. If it fails, the disc is filled with plain
  // black.
  const bool haveGrid = sample && sample->gridSpan > 0 &&
                        sample->gridColors.size() == std::size_t(sample->gridSpan) * std::size_t(sample->gridSpan);
  const int n = sample ? std::max(sample->gridSpan, 1) : 21;
  // Which cell each device pixel across the grid shows: nearest neighbour, every cell a sharp
  // block, and a border on the first pixel of each cell after the first.
  if (l.cellOf.size() != std::size_t(l.gridSide) || (l.gridSide > 0 && l.cellOf.back() != n - 1)) {
    // `l` refers to layers_, so the new maps are seen through it. The last entry doubles as a
    // record of the span they were made for, which is how a zoom is noticed.
    layers_.cellOf.resize(std::size_t(l.gridSide));
    layers_.border.resize(std::size_t(l.gridSide));
    for (int i = 0; i < l.gridSide; ++i) {
      // With 21 cells over 156 pixels, pixel 7 gives 147 / 156 = 0 and pixel 8 gives 168 / 156 =
      // 1, so cells are 7 or 8 pixels wide and a border falls on pixel 8.
      layers_.cellOf[std::size_t(i)] = std::min(n - 1, i * n / l.gridSide);
      layers_.border[std::size_t(i)] = i > 0 && layers_.cellOf[std::size_t(i)] != layers_.cellOf[std::size_t(i - 1)];
    }
  }
  // The image is kept between paints and needs no clearing, because the loop writes each of its
  // pixels.
  if (circle_.size() != QSize(l.side, l.side)) circle_ = QImage(l.side, l.side, QImage::Format_ARGB32_Premultiplied);
  // Being opaque, the colour equals its premultiplied form, which the blends expect.
  const QRgb ringColor = (sample ? sample->color : QColor(Qt::gray)).rgb() | 0xff000000;
  const QRgb* cells = haveGrid ? sample->gridColors.data() : nullptr;
  for (int y = 0; y < l.side; ++y) {
    const auto* shadow = reinterpret_cast<const QRgb*>(l.shadow.constScanLine(y));
    const auto* hair = reinterpret_cast<const QRgb*>(l.hairlines.constScanLine(y));
    auto* out = reinterpret_cast<QRgb*>(circle_.scanLine(y));
    const std::uint8_t* disc = l.disc.data() + std::size_t(y) * std::size_t(l.side);
    const std::uint8_t* ring = l.ring.data() + std::size_t(y) * std::size_t(l.side);
    const int gy = y - l.gridOffset.y();
    const bool inGridRows = gy >= 0 && gy < l.gridSide;
    const QRgb* cellRow =
        cells && inGridRows ? cells + std::size_t(l.cellOf[std::size_t(gy)]) * std::size_t(n) : nullptr;
    const bool rowBorder = inGridRows && l.border[std::size_t(gy)];
    for (int x = 0; x < l.side; ++x) {
      std::uint32_t c = shadow[x];
      if (const std::uint32_t d = disc[x]; d != 0) {
        // The soft edge of the disc may touch a pixel just beside the grid, which then takes the
        // nearest column.
        const int gx = std::clamp(x - l.gridOffset.x(), 0, l.gridSide - 1);
        std::uint32_t cell = cellRow ? (cellRow[l.cellOf[std::size_t(gx)]] | 0xff000000) : 0xff000000;
        // A white channel drops from 255 to 230 while alpha stays 255. Where a row border and a
        // column border cross, the cell is darkened once.
        if (rowBorder || l.border[std::size_t(gx)]) cell = bordered(cell);
        c = d == 255 ? cell : interpolate255(cell, d, c, 255 - d);
      }
      if (const std::uint32_t r = ring[x]; r != 0) c = r == 255 ? ringColor : interpolate255(ringColor, r, c, 255 - r);
      out[x] = over(hair[x], c);
    }
  }
}

void ColorLoupeView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const double scale = painter.device()->devicePixelRatio();
  // Has to come before composeCircle, which reads the layers and their sizes.
  prepareLayers(scale);
  const int n = sample ? std::max(sample->gridSpan, 1) : 21;
  const double cell = kGrid.width() / n;

  // The circle is put together pixel by pixel at the display's ratio and copied 1:1: enlarging
  // the cells with the painter, under a round clip, cost many times more.
  composeCircle();
  painter.drawImage(QRectF(kLayers.topLeft(), QSizeF(layers_.side, layers_.side) / scale), circle_);

  painter.setRenderHint(QPainter::Antialiasing);
  // For 21 cells this is index 10, with 10 cells on either side.
  const int m = n / 2;
  const QRectF centre(kGrid.left() + m * cell, kGrid.top() + m * cell, cell, cell);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(Qt::white, 2));
  // The white line lies just outside the cell and the dark one just inside, so the outline shows
  // on light and dark pixels alike.
  painter.drawRect(centre.adjusted(-1, -1, 1, 1));
  painter.setPen(QPen(black(0.85), 1));
  painter.drawRect(centre.adjusted(0.5, 0.5, -0.5, -0.5));
  drawBadge(painter, kCenter, kRadius);
}

void ColorLoupeView::drawBadge(QPainter& painter, QPointF center, double radius) const {
  const QFont& font = badgeFont_;
  const QString text = badgeText();
  // The same condition as in badgeRect; if they differed, the text would no longer fit the badge's
  // width.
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
    // Skipped over without a sample as well, since badgeRect has counted the room.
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
  // Rounded up so that a fractional text width is not clipped; the 32 leaves 16 at each end.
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

// In a 1920 by 1080 display, a pointer at (5, 1075) puts the centre at (92, 988). The room left
// below is 1080 - 988 - 84 - 40 = -32, less than 8, so the badge goes above; at this height it
// does so for any centre below y = 948. In a display narrower than 184 the outer min wins, so the
// right edge keeps its distance and the left does not.
LoupePlacement placeLoupe(QPointF local, QSizeF size) {
  LoupePlacement p;
  p.center = {std::min(size.width() - kEdgeRoom, std::max(kEdgeRoom, local.x())),
              std::min(size.height() - kEdgeRoom, std::max(kEdgeRoom, local.y()))};
  p.badgeAbove = size.height() - p.center.y() - ColorLoupeView::kRadius - kBadgeRoom < 8;
  p.frame = QRectF(p.center - ColorLoupeView::kCenter, ColorLoupeView::kSize);
  return p;
}

}  // namespace kelvane
