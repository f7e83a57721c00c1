// Where the canvas picture lies in the canvas view: the picture fitted into the view, zoomed by the
// model's zoom factor, centred and shifted by its pan. View points have their origin at the top-left
// of the view's content, y downwards, like canvas pixels.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace kelvane::cutout {

class CutoutEditorModel;

struct CanvasGeometry {
  // Where the whole canvas picture is shown, in view points; may reach beyond the view.
  QRectF displayRect;
  double canvasWidth = 1;
  double canvasHeight = 1;

  // View points per canvas pixel; 1 when the canvas has no width.
  double viewScale() const { return canvasWidth > 0 ? displayRect.width() / canvasWidth : 1; }
  QRectF viewRect(const QRectF& canvasRect) const;
  QPointF viewPoint(QPointF canvasPoint) const;
  // The canvas pixel under a view point; (0, 0) when the scale is not positive.
  QPointF canvasPoint(QPointF viewPoint) const;

  // The geometry of a canvas of `canvasSize` pixels in a view of `viewSize` points; a degenerate
  // canvas or a view of a point or less gives the zero rectangle over a 1 x 1 canvas.
  static CanvasGeometry of(QSizeF canvasSize, double zoomFactor, QSizeF panOffset, QSizeF viewSize);
  static CanvasGeometry of(const CutoutEditorModel& model, QSizeF viewSize);
};

}  // namespace kelvane::cutout
