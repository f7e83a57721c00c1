/*
 * Fills the whole rectangle with the base colour, then lays every second square over it, clipped
 * to the rectangle.
 */
#include "viewer_checkerboard.h"

#include <QPainter>

#include <cmath>

namespace kelvane::ui {

void paintViewerCheckerboard(QPainter& painter, const QRectF& rect, ColorScheme scheme) {
  const bool dark = scheme == ColorScheme::dark;
  const QColor base = dark ? QColor(43, 43, 43) : QColor(255, 255, 255);
  const QColor square = dark ? QColor(58, 58, 58) : QColor(220, 220, 220);
  painter.fillRect(rect, base);
  // Rounded up so that a partial square fills the edge: 25 px gives 3 columns, and the clip cuts
  // the third to 5 px.
  const int columns = static_cast<int>(std::ceil(rect.width() / 10));
  const int rows = static_cast<int>(std::ceil(rect.height() / 10));
  painter.save();
  painter.setClipRect(rect, Qt::IntersectClip);
  for (int r = 0; r < rows; ++r)
    for (int c = (r + 1) % 2; c < columns; c += 2)
      painter.fillRect(QRectF(rect.x() + c * 10, rect.y() + r * 10, 10, 10), square);
  painter.restore();
}

}  // namespace kelvane::ui
