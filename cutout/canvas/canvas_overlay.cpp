/*
 * Paints the editor's guides over the canvas picture, reading the model and the interaction state
 * without changing either. drawOverlay() goes from bottom to top: selection outline, active layer
 * frame, marquee and lasso drafts, pen path, crop shade and brush ring. Shapes kept in canvas
 * pixels are converted to view points before they are stroked, so line widths, dashes and handles
 * keep their size at any zoom. Most outlines are stroked twice, light below and coloured or dark
 * above, to show on any picture.
 */
#include "canvas_overlay.h"

#include <QPainterPath>
#include <QPen>

#include <algorithm>

#include "canvas_interaction.h"
#include "color_value.h"
#include "editor_model.h"

namespace kelvane::cutout {

namespace {

QColor white(double opacity) {
  QColor c(Qt::white);
  c.setAlphaF(float(opacity));
  return c;
}

QColor black(double opacity) {
  QColor c(Qt::black);
  c.setAlphaF(float(opacity));
  return c;
}

QColor blue(double opacity = 1) {
  QColor c = ui::cachedHexColor("#4E9BF8");
  c.setAlphaF(float(opacity));
  return c;
}

// Miter limit 10, butt caps and miter joins for every stroke; dashes in view points.
QPen pen(const QColor& colour, double width, std::vector<double> dashes = {}, double dashPhase = 0) {
  QPen p(colour, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  p.setMiterLimit(10);
  // A dash of 5 at width 1.5 becomes 3.33 pen widths, and the phase is converted alike. A width of
  // 0 is left solid, as it can't be divided by.
  if (!dashes.empty() && width > 0) {
    // Qt counts dash lengths in pen widths.
    QList<qreal> pattern;
    for (double d : dashes) pattern << d / width;
    p.setDashPattern(pattern);
    p.setDashOffset(dashPhase / width);
  }
  return p;
}

// The order matters: the second pen is narrower or dashed, so the first shows at its edges or
// through its gaps.
void strokeTwice(QPainter& painter, const QPainterPath& path, const QPen& under, const QPen& over) {
  painter.strokePath(path, under);
  painter.strokePath(path, over);
}

// A canvas path in view points.
QTransform canvasToView(const CanvasGeometry& geometry) {
  // The same mapping as CanvasGeometry::viewPoint(), as a matrix that can take a whole path.
  const double s = geometry.viewScale();
  return QTransform(s, 0, 0, s, geometry.displayRect.left(), geometry.displayRect.top());
}

}  // namespace

void drawPenPath(QPainter& painter, const CutoutEditorModel& model, const CanvasInteraction& interaction,
                 const CanvasGeometry& geometry) {
  const auto& anchors = model.penAnchors();
  if (anchors.empty()) {
    return;
  }
  const QPainterPath path = canvasToView(geometry).map(CutoutEditorModel::penPath(anchors, false));
  strokeTwice(painter, path, pen(white(0.9), 1.6), pen(blue(), 1));
  // A dashed line from the last anchor to the pointer previews where the next segment would go.
  if (model.tool() == CutoutEditorTool::pen && interaction.hovering() && interaction.hoverViewPoint()) {
    painter.setPen(pen(blue(0.6), 1, {3, 3}));
    painter.drawLine(geometry.viewPoint(anchors.back().point), *interaction.hoverViewPoint());
  }
  for (size_t i = 0; i < anchors.size(); ++i) {
    const auto& anchor = anchors[i];
    const QPointF a = geometry.viewPoint(anchor.point);
    if (anchor.handle) {
      // The handle is an offset from its anchor and is drawn to both sides: an anchor at (100, 50)
      // with handle (10, 0) gets ends at (110, 50) and (90, 50) in canvas pixels.
      const QPointF out = geometry.viewPoint(anchor.point + *anchor.handle);
      const QPointF in = geometry.viewPoint(anchor.point - *anchor.handle);
      painter.setPen(pen(blue(0.7), 1));
      painter.drawLine(in, out);
      painter.setPen(Qt::NoPen);
      painter.setBrush(blue());
      painter.drawEllipse(out, 2.4, 2.4);
      painter.drawEllipse(in, 2.4, 2.4);
    }
    // The first anchor is larger because a click on it closes the path once there are three.
    const double radius = i == 0 ? 4.4 : 3.4;
    painter.setBrush(Qt::white);
    painter.setPen(pen(blue(), 1.6));
    painter.drawEllipse(a, radius, radius);
  }
  painter.setBrush(Qt::NoBrush);
}

void drawCropOverlay(QPainter& painter, const CanvasGeometry& geometry, const QRectF& rect) {
  const QRectF v = geometry.viewRect(rect);
  QPainterPath dim;
  // With this rule the crop area lies inside two rectangles and stays clear, while the rest of the
  // picture lies inside one and is dimmed.
  dim.setFillRule(Qt::OddEvenFill);
  dim.addRect(geometry.displayRect);
  dim.addRect(v);
  painter.fillPath(dim, black(0.45));
  painter.strokePath(
      [&] {
        QPainterPath border;
        border.addRect(v);
        return border;
      }(),
      pen(Qt::white, 1.6));
  QPainterPath thirds;
  for (double f : {1.0 / 3, 2.0 / 3}) {
    thirds.moveTo(v.left() + v.width() * f, v.top());
    thirds.lineTo(v.left() + v.width() * f, v.bottom());
    thirds.moveTo(v.left(), v.top() + v.height() * f);
    thirds.lineTo(v.right(), v.top() + v.height() * f);
  }
  painter.strokePath(thirds, pen(white(0.4), 0.8));
  for (const QPointF c : {v.topLeft(), v.topRight(), v.bottomLeft(), v.bottomRight()}) {
    painter.fillRect(QRectF(c.x() - 3.5, c.y() - 3.5, 7, 7), Qt::white);
  }
}

void drawOverlay(QPainter& painter, const CutoutEditorModel& model, const CanvasInteraction& interaction,
                 const CanvasGeometry& geometry, double phase) {
  // The helpers change pen and brush freely; the matching restore() gives the caller its painter
  // back as it was.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const double s = geometry.viewScale();
  const QTransform toView = canvasToView(geometry);

  if (const auto& selection = model.selection()) {
    const auto& t = model.subjectTransform();
    // The selection path is in the subject's own pixels, so it goes through the subject transform
    // first and the view second; Qt applies the left matrix first. With scale 0.5 and offset 20, x
    // = 100 becomes 70 on the canvas, and 150 in a view of scale 2 that starts at 10.
    const QTransform maskToCanvas(t.scale, 0, 0, t.scale, t.offset.x(), t.offset.y());
    const QPainterPath outline = (maskToCanvas * toView).map(selection->path);
    // The phase slides the dark dashes along the outline: 0.5 gives an offset of -12 view points,
    // which pen() turns into -8 pen widths.
    strokeTwice(painter, outline, pen(white(0.9), 1.5), pen(black(0.85), 1.5, {5, 5}, -24 * phase));
  }
  if (model.tool() == CutoutEditorTool::move && !interaction.revealing) {
    if (const auto frame = model.layerFrame(model.activeLayer())) {
      const QRectF v = geometry.viewRect(*frame);
      QPainterPath box;
      box.addRect(v);
      strokeTwice(painter, box, pen(white(0.9), 2.2), pen(blue(), 1));
      for (const QPointF c : {v.topLeft(), v.topRight(), v.bottomLeft(), v.bottomRight()}) {
        // Drawn 4 view points out from the corner, within the 8 that layerCornerAnchor() accepts
        // for a hit.
        const QRectF handle(c.x() - 4, c.y() - 4, 8, 8);
        painter.fillRect(handle, Qt::white);
        painter.setPen(pen(blue(), 1));
        painter.drawRect(handle);
      }
    }
  }
  if (const auto& draft = interaction.marqueeDraft()) {
    QPainterPath box;
    box.addRect(geometry.viewRect(*draft));
    strokeTwice(painter, box, pen(white(0.9), 1), pen(blue(), 1, {4, 4}));
  }
  // A single point makes no line yet, so drawing starts with the second.
  if (const auto& lasso = interaction.lassoDraft(); lasso.size() > 1) {
    QPainterPath line(geometry.viewPoint(lasso.front()));
    for (size_t i = 1; i < lasso.size(); ++i) line.lineTo(geometry.viewPoint(lasso[i]));
    strokeTwice(painter, line, pen(white(0.9), 1), pen(blue(), 1, {4, 4}));
  }
  drawPenPath(painter, model, interaction, geometry);
  if (model.tool() == CutoutEditorTool::crop && model.cropDraft()) {
    drawCropOverlay(painter, geometry, *model.cropDraft());
  }
  const bool brush = model.tool() == CutoutEditorTool::restore || model.tool() == CutoutEditorTool::erase;
  if (brush && interaction.hovering() && !interaction.revealing && interaction.hoverViewPoint()) {
    // The brush size is a diameter in canvas pixels: 40 at a scale of 0.5 gives a ring 20 across.
    // It is never drawn smaller than 2, so a tiny brush can still be seen.
    const double d = std::max(geometry.canvasWidth > 0 ? model.brushSize() * s : model.brushSize(), 2.0);
    QPainterPath ring;
    ring.addEllipse(*interaction.hoverViewPoint(), d / 2, d / 2);
    strokeTwice(painter, ring, pen(white(0.9), 1.6), pen(black(0.7), 0.6));
  }
  painter.restore();
}

}  // namespace kelvane::cutout
