/*
 * Computes the bar's side and the panel's frame from plain rectangles, holding no state. The
 * placement passed to panelFrame() decides on which side of the capture the frame grows.
 */
#include "overlay_geometry.h"

#include <algorithm>

namespace kelvane::TranslateOverlayGeometry {

// QRectF's top() is the smaller y: with y pointing up, the bottom edge on screen.
TranslateBarPlacement barPlacement(const QRectF& visible, const QRectF& capture, double barAreaHeight) {
  if (capture.top() - (barAreaHeight + kBarGap) >= visible.top()) return TranslateBarPlacement::below;
  if (visible.bottom() >= capture.bottom() + barAreaHeight + kBarGap) return TranslateBarPlacement::above;
  return TranslateBarPlacement::inside;
}

QRectF panelFrame(const QRectF& capture, double contentWidth, double barAreaHeight, TranslateBarPlacement placement) {
  const double width = std::max(capture.width(), contentWidth) + 2 * kMargin;
  const double x = capture.center().x() - width / 2;
  switch (placement) {
    case TranslateBarPlacement::below: {
      const double height = capture.height() + kBarGap + barAreaHeight + 2 * kMargin;
      // Anchored at the capture's upper screen edge, so extra height extends downwards. A capture
      // from y 100 to 300 with a 46-point bar gives height 290 and y 28: 72 below the capture, for
      // margin, bar and gap.
      return QRectF(x, capture.bottom() + kMargin - height, width, height);
    }
    case TranslateBarPlacement::above:
      return QRectF(x, capture.top() - kMargin, width, capture.height() + kBarGap + barAreaHeight + 2 * kMargin);
    case TranslateBarPlacement::inside: break;
  }
  return QRectF(x, capture.top() - kMargin, width, capture.height() + 2 * kMargin);
}

}  // namespace kelvane::TranslateOverlayGeometry
