// One composition of an edit, shared by the flattened picture that leaves the editor and by the
// canvas's stage, so that the canvas shows what will be saved: the background, the subject and the
// visible image layers, drawn in canvas pixels through whatever transform the painter has.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QSize>

#include <functional>
#include <utility>
#include <vector>

#include "editor_background.h"
#include "editor_types.h"

namespace kelvane::cutout {

class CutoutEditorModel;

// What a composition reads of the model, taken in one pass on the main thread. Pictures are shared,
// so the scene may be drawn on other threads while the model goes on.
struct CompositionScene {
  struct Layer {
    Picture image;
    CutoutLayerTransform transform;
    // Clamped to 0...1; a layer that is not a number counts as 0.
    double opacity = 1;
  };

  QSize canvas;
  CutoutEditorBackground background;
  // None when the subject is hidden or has no picture.
  Picture subject;
  CutoutLayerTransform subjectTransform;
  // The subject is drawn at this size times its scale.
  QSize maskSize;
  // The visible image layers, bottom first.
  std::vector<Layer> layers;

  static CompositionScene of(const CutoutEditorModel& model);
};

// What to draw for a picture: an image standing for the part `covers` of the picture (in the
// picture's pixels), such as a smaller copy of all of it or a converted cut of what is visible.
struct PictureStandIn {
  QImage image;
  QRectF covers;
};

// How the pictures are drawn. `choose` may hand a stand-in for a picture, given the scale (device
// pixels per pixel of the picture) and the part of it that is visible (in its pixels); without it
// every picture is drawn whole.
struct CompositionStyle {
  using Chooser = std::function<PictureStandIn(const Picture& picture, double devicePerPixel, const QRectF& visible)>;
  // The subject and the layers without interpolation (large zoom), everything else smooth.
  bool nearestPictures = false;
  // Device pixels per canvas pixel under the painter's transform.
  double devicePerCanvasPixel = 1;
  Chooser choose;
  // Only asks `choose` for every picture, as drawing would, and draws nothing: stand-ins made on
  // one thread before the scene is drawn in bands on several.
  bool chooseOnly = false;
};

// The gradient line of a background gradient over a canvas of `canvas` pixels, in canvas pixels (y
// downwards): long enough that the lines perpendicular to it through its ends pass through two
// opposite corners. 0 degrees runs from the bottom edge to the top edge, 90 from left to right.
std::pair<QPointF, QPointF> gradientLine(const CutoutGradientValue& gradient, QSizeF canvas);

// Draws the scene in canvas pixels, clipped to the canvas rectangle.
void composeScene(QPainter& painter, const CompositionScene& scene, const CompositionStyle& style = {});

// The flattened edit: a canvas-sized premultiplied RGBA picture (Format_RGBA8888_Premultiplied),
// transparent where nothing covers it. Null for a canvas without pixels or when memory runs out.
// Drawn in bands over the thread pool.
QImage renderFlattened(const CompositionScene& scene);
QImage renderFlattened(const CutoutEditorModel& model);

}  // namespace kelvane::cutout
