/*
 * Converts between view points and canvas pixels through one scale and the top-left corner of
 * displayRect. of() builds that rectangle, and viewPoint() and canvasPoint() are then inverses of
 * each other while the scale is positive.
 */
#include "canvas_geometry.h"

#include <cmath>

#include "editor_model.h"

namespace kelvane::cutout {

QRectF CanvasGeometry::viewRect(const QRectF& r) const {
  const double s = viewScale();
  return {displayRect.left() + r.x() * s, displayRect.top() + r.y() * s, std::abs(r.width()) * s,
          std::abs(r.height()) * s};
}

QPointF CanvasGeometry::viewPoint(QPointF q) const {
  const double s = viewScale();
  return {displayRect.left() + q.x() * s, displayRect.top() + q.y() * s};
}

QPointF CanvasGeometry::canvasPoint(QPointF p) const {
  const double s = viewScale();
  if (!(s > 0)) {
    return {0, 0};
  }
  return {(p.x() - displayRect.left()) / s, (p.y() - displayRect.top()) / s};
}

CanvasGeometry CanvasGeometry::of(QSizeF canvasSize, double zoomFactor, QSizeF pan, QSizeF viewSize) {
  const double cw = canvasSize.width(), ch = canvasSize.height();
  const double vw = viewSize.width(), vh = viewSize.height();
  // Written as a negated test so that NaN sizes are caught too.
  if (!(cw > 0 && ch > 0 && vw > 1 && vh > 1)) {
    return {};
  }
  // The smaller ratio fits the whole canvas: 2000 x 1000 in an 800 x 600 view at zoom 1 gives 0.4,
  // shown as 800 x 400 at (0, 100).
  const double scale = std::min(vw / cw, vh / ch) * zoomFactor;
  const QSizeF shown(cw * scale, ch * scale);
  const QPointF origin((vw - shown.width()) * 0.5 + pan.width(), (vh - shown.height()) * 0.5 + pan.height());
  return {QRectF(origin, shown), cw, ch};
}

CanvasGeometry CanvasGeometry::of(const CutoutEditorModel& model, QSizeF viewSize) {
  return of(QSizeF(model.canvasWidth(), model.canvasHeight()), model.zoomFactor(), model.panOffset(), viewSize);
}

}  // namespace kelvane::cutout
