/*
 * Stateless arithmetic for the pinned panel. A resize is computed from the frame and pointer at
 * the press, so rounding does not build up over a drag.
 */
#include "pinned_geometry.h"

#include <algorithm>
#include <cmath>

namespace kelvane {

QRectF pinnedPanelFrame(const QRectF& image) {
  return image.adjusted(-kPinMargin, -kPinMargin, kPinMargin, kPinMargin);
}

QSizeF pinnedMinimumSize(QSizeF size) {
  // A 300 by 40 image gives 132 by 76.
  return {std::min<double>(size.width(), kPinMinImageEdge) + 2 * kPinMargin,
          std::min<double>(size.height(), kPinMinImageEdge) + 2 * kPinMargin};
}

QRect pinnedResizedFrame(const QRect& startFrame, QPointF startMouse, QPointF mouse, PinnedResizeEdges edges,
                         QSize minimum) {
  const QPointF d = mouse - startMouse;
  // QRectF's right() is x plus width; QRect's is one less and would shift the clamped edge.
  const QRectF start(startFrame);
  double x = start.x(), y = start.y(), w = start.width(), h = start.height();
  if (edges & PinnedResizeEdge::left) {
    x += d.x();
    w -= d.x();
  }
  if (edges & PinnedResizeEdge::right) w = start.width() + d.x();
  if (edges & PinnedResizeEdge::top) {
    y += d.y();
    h -= d.y();
  }
  if (edges & PinnedResizeEdge::bottom) h = start.height() + d.y();
  if (w < minimum.width()) {
    w = minimum.width();
    // Start x 100, width 200, minimum 132, dragged 100 to the right: x becomes 300 - 132 = 168.
    if (edges & PinnedResizeEdge::left) x = start.right() - w;
  }
  if (h < minimum.height()) {
    h = minimum.height();
    if (edges & PinnedResizeEdge::top) y = start.bottom() - h;
  }
  // The edges are rounded, not the width: x 10.6 with width 100.6 spans 10 to 112.
  const double left = std::floor(x), top = std::floor(y);
  const double right = std::ceil(x + w), bottom = std::ceil(y + h);
  return QRect(int(left), int(top), int(right - left), int(bottom - top));
}

}  // namespace kelvane
