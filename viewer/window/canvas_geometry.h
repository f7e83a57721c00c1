// Where the viewer canvas puts a picture or a video: pure functions of the canvas size, the
// picture's pixel size (upright) and the zoom settings, all in logical pixels.
#pragma once

#include <QPointF>
#include <QSizeF>

namespace kelvane {

// Content of `pixelSize` shown inside `bound` and never enlarged: its own size when it fits, else
// the largest box of its aspect (aspects within 0.4 % of the bound's count as equal).
QSizeF fitWithoutUpscaling(QSizeF pixelSize, QSizeF bound);

// The largest box of `aspect` (width / height) inside `canvas`; the canvas itself when the aspect is
// within 0.4 % of the canvas's, or when either is not positive.
QSizeF aspectBox(QSizeF canvas, double aspect);

struct KVCanvasGeometry {
  QSizeF box;           // the aspect box
  QSizeF base;          // the size laid out before scaling
  double z = 1.0;       // zoom relative to the aspect box
  double k = 1.0;       // extra shrink of a quarter-turned picture in fit mode (clear of the chrome)
  double s = 1.0;       // k × z
  QSizeF maxPan{0, 0};  // the largest pan offset per axis
  bool canPan = false;

  // The picture's size on screen before rotation.
  QSizeF shownSize() const { return base * s; }
  // `offset` limited to ±maxPan per axis.
  QPointF clampPan(QPointF offset) const;
};

// `chromeInset`: how far the window's floating controls reach in from the canvas's top and bottom
// edges. A quarter-turned picture in fit mode keeps that far from both, so that it stands whole
// between the top bar and the filmstrip, centred as it was before the turn.
KVCanvasGeometry canvasGeometry(QSizeF canvas, int pixelWidth, int pixelHeight, bool fitMode, int zoomPct,
                                int rotationQuarters, double chromeInset = 0);

// The size of a video's player in the canvas (16:9 when its size is unknown).
QSizeF videoPlayerSize(QSizeF canvas, int pixelWidth, int pixelHeight);

// Whether a picture of `pixelWidth` drawn `shownWidth` logical pixels wide at `devicePixelRatio`
// is drawn without filtering: only when one picture pixel covers more than one device pixel.
bool drawsPixelated(double shownWidth, int pixelWidth, double devicePixelRatio);

}  // namespace kelvane
