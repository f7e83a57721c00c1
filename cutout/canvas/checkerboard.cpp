/*
 * Fills an area with two-colour squares, and does so as a widget's whole content too. The scheme
 * overload and the widget both end in the overload that takes two colours, which works from its
 * arguments alone, so a caller can resolve the colours on one thread and paint on others.
 */
#include "checkerboard.h"

#include <QBrush>
#include <QImage>

#include "color_value.h"

namespace kelvane::cutout {

QColor checkerBaseColor(ui::ColorScheme scheme) {
  return ui::cachedHexColor(ui::pick(scheme, std::string_view("#FFFFFF"), std::string_view("#2A313C")));
}

QColor checkerAlternateColor(ui::ColorScheme scheme) {
  return ui::cachedHexColor(ui::pick(scheme, std::string_view("#DFE6EF"), std::string_view("#20262F")));
}

void paintCheckerboard(QPainter& painter, const QRectF& area, QPointF origin, ui::ColorScheme scheme) {
  paintCheckerboard(painter, area, origin, checkerBaseColor(scheme), checkerAlternateColor(scheme));
}

void paintCheckerboard(QPainter& painter, const QRectF& area, QPointF origin, QColor base, QColor alternate) {
  // One tile of two by two squares, repeated: the same squares as drawing each one, at the cost
  // of a single fill however large the area.
  const int side = int(kCheckerSquare);
  QImage tile(side * 2, side * 2, QImage::Format_ARGB32_Premultiplied);
  tile.fill(base);
  {
    QPainter t(&tile);
    // Painting the top-right and bottom-left squares over the base leaves the top-left one in the
    // base colour.
    t.fillRect(side, 0, side, side, alternate);
    t.fillRect(0, side, side, side, alternate);
  }
  QBrush brush(tile);
  // A texture brush is anchored to the painter's origin, not to the area, so the shift makes the
  // squares start at origin even when area begins elsewhere.
  brush.setTransform(QTransform::fromTranslate(origin.x(), origin.y()));
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.fillRect(area, brush);
  painter.restore();
}

CutoutCheckerboard::CutoutCheckerboard(QWidget* parent, ui::ThemeWatcher* theme)
    : QWidget(parent), theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
}

void CutoutCheckerboard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintCheckerboard(painter, QRectF(rect()), QPointF(0, 0), theme_->scheme());
}

}  // namespace kelvane::cutout
