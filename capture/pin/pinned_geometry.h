// The geometry of a pinned capture's panel: where the panel goes around the pinned rectangle, how
// small it may become, and the frame a resize grip gives while it is dragged. Frames are desktop
// rectangles as Qt counts them, y downwards: `top` is the edge with the smallest y.
#pragma once

#include <QFlags>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>

namespace kelvane {

// The transparent margin around the image, where the shadow and the grips live.
inline constexpr int kPinMargin = 18;
// Below this many points a side of the image cannot be made smaller than it was pinned.
inline constexpr int kPinMinImageEdge = 96;

enum class PinnedResizeEdge { left = 1, right = 2, top = 4, bottom = 8 };
Q_DECLARE_FLAGS(PinnedResizeEdges, PinnedResizeEdge)
Q_DECLARE_OPERATORS_FOR_FLAGS(PinnedResizeEdges)

// The panel's frame for an image shown over `image`: the margin added on every side.
QRectF pinnedPanelFrame(const QRectF& image);
// The panel's minimum size for an image of `size` points.
QSizeF pinnedMinimumSize(QSizeF size);

// The frame after a grip of `edges` has been dragged from `startMouse` to `mouse` (desktop points)
// on a panel whose frame was `startFrame` at the press: the dragged edges follow the pointer, the
// others stay; a side below `minimum` is set to it with the opposite edge kept where it was; the
// result is rounded outwards to whole points.
QRect pinnedResizedFrame(const QRect& startFrame, QPointF startMouse, QPointF mouse, PinnedResizeEdges edges,
                         QSize minimum);

}  // namespace kelvane
