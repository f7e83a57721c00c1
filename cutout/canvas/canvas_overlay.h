// What the canvas draws over the picture, in view points: the selection outline with moving
// dashes, the active layer's frame, the rectangle and lasso drafts, the pen path, the crop overlay
// and the brush ring. It only reads the model and the interaction state.
#pragma once

#include <QPainter>
#include <QRectF>

#include "canvas_geometry.h"

namespace kelvane::cutout {

class CanvasInteraction;
class CutoutEditorModel;

// Dash phases advance 24 points a second; `phase` is in seconds (0 holds the dashes still).
void drawOverlay(QPainter& painter, const CutoutEditorModel& model, const CanvasInteraction& interaction,
                 const CanvasGeometry& geometry, double phase);
void drawPenPath(QPainter& painter, const CutoutEditorModel& model, const CanvasInteraction& interaction,
                 const CanvasGeometry& geometry);
// `rect` in canvas pixels.
void drawCropOverlay(QPainter& painter, const CanvasGeometry& geometry, const QRectF& rect);

}  // namespace kelvane::cutout
