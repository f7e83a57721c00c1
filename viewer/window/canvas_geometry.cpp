/*
 * Computes sizes and scales without touching a widget. canvasGeometry first finds the aspect box,
 * then the base size laid out in it, then the zoom and the quarter-turn shrink, and last the pan
 * limits, each step using the one before. In fit mode the base may be smaller than the box and
 * panning stays off; otherwise the base is the box and the zoom does the scaling.
 */
#include "canvas_geometry.h"

#include <algorithm>
#include <cmath>

namespace kelvane {

namespace {

constexpr double kSameAspect = 0.004;

// The difference is taken relative to `aspect`, which both callers have checked to be above zero.
bool sameAspect(double boundAspect, double aspect) { return std::abs(boundAspect - aspect) / aspect < kSameAspect; }

}  // namespace

QSizeF fitWithoutUpscaling(QSizeF pixelSize, QSizeF bound) {
  const double pw = pixelSize.width(), ph = pixelSize.height();
  const double bw = bound.width(), bh = bound.height();
  // Written as negated comparisons so that NaN is caught together with zero and negative sizes.
  if (!(pw > 0) || !(ph > 0) || !(bw > 0) || !(bh > 0)) return bound;
  if (bw >= pw && bh >= ph) return pixelSize;
  const double a = pw / ph;
  if (!(a > 0)) return bound;
  if (sameAspect(bw / bh, a)) return bound;
  // A picture of 4000 × 2000 in 1000 × 800 has aspect 2 against 1.25, so the width limits it and
  // the result is 1000 × 500.
  if (a > bw / bh) return {bw, bw / a};
  return {a * bh, bh};
}

QSizeF aspectBox(QSizeF canvas, double aspect) {
  const double w = canvas.width(), h = canvas.height();
  if (!(w > 0) || !(h > 0) || !(aspect > 0)) return canvas;
  if (sameAspect(w / h, aspect)) return canvas;
  if (aspect > w / h) return {w, w / aspect};
  return {aspect * h, h};
}

QPointF KVCanvasGeometry::clampPan(QPointF offset) const {
  return {std::clamp(offset.x(), -maxPan.width(), maxPan.width()),
          std::clamp(offset.y(), -maxPan.height(), maxPan.height())};
}

KVCanvasGeometry canvasGeometry(QSizeF canvas, int pixelWidth, int pixelHeight, bool fitMode, int zoomPct,
                                int rotationQuarters, double chromeInset) {
  KVCanvasGeometry g;
  const double aspect = pixelHeight > 0 ? double(pixelWidth) / pixelHeight : 1.0;
  g.box = aspectBox(canvas, aspect);
  const double bw = g.box.width();
  g.base = fitMode ? fitWithoutUpscaling(QSizeF(pixelWidth, pixelHeight), g.box) : g.box;
  // At 100 % one picture pixel covers one logical pixel. A picture 4000 wide in a box 1000 wide at
  // 50 % gives z = 0.5 × 4 = 2, shown 2000 wide.
  g.z = fitMode ? 1.0 : zoomPct / 100.0 * (bw > 0 ? pixelWidth / bw : 1.0);
  // The double remainder brings negative turns into 0 to 3: -1 becomes 3, which is odd and so a
  // quarter turn.
  const bool quarterTurned = ((rotationQuarters % 4) + 4) % 4 % 2 == 1;
  if (fitMode && quarterTurned && g.base.width() > 0 && g.base.height() > 0) {
    // The turned picture's height is the base width; the band between the chrome takes it when
    // there is one left.
    const double band = canvas.height() - 2 * std::max(0.0, chromeInset);
    const double height = band > 0 ? band : canvas.height();
    // For an 800 × 600 base in a 1000 × 800 canvas with an inset of 60, the band is 680 and k =
    // min(1, 1000 / 600, 680 / 800) = 0.85.
    g.k = std::min({1.0, canvas.width() / g.base.height(), height / g.base.width()});
  }
  g.s = g.k * g.z;
  if (!fitMode) {
    g.maxPan = QSizeF(std::max(0.0, (g.base.width() * g.s - canvas.width()) / 2),
                      std::max(0.0, (g.base.height() * g.s - canvas.height()) / 2));
    // The extra pixel keeps rounding in the scale from making a picture that just fills the canvas
    // draggable.
    g.canPan = g.base.width() * g.s > canvas.width() + 1 || g.base.height() * g.s > canvas.height() + 1;
  }
  return g;
}

QSizeF videoPlayerSize(QSizeF canvas, int pixelWidth, int pixelHeight) {
  const double aspect = pixelHeight > 0 ? double(pixelWidth) / pixelHeight : 16.0 / 9.0;
  return fitWithoutUpscaling(QSizeF(pixelWidth, pixelHeight), aspectBox(canvas, aspect));
}

bool drawsPixelated(double shownWidth, int pixelWidth, double devicePixelRatio) {
  if (pixelWidth <= 0) return false;
  return shownWidth * devicePixelRatio / pixelWidth > 1.0;
}

}  // namespace kelvane
