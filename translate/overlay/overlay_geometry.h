// Where the translate overlay stands: the side of the capture its bar area takes, and the panel's
// frame around the capture. Both in screen coordinates with y pointing up, as the placement of the
// preparation window (translate_prep.h, with its flipY to Qt's frame); the capture keeps its place
// on screen, 18 points inside the panel's edge.
#pragma once

#include <QRectF>

#include "translate_prep.h"

namespace kelvane::TranslateOverlayGeometry {

inline constexpr double kMargin = 18;
inline constexpr double kBarGap = 8;
inline constexpr double kMinContentWidth = 360;
inline constexpr double kInitialBarAreaHeight = 46;

// Below the capture when the bar area and its gap fit above the visible frame's bottom, else above
// it when they fit under its top, else laid over the capture's lower part.
TranslateBarPlacement barPlacement(const QRectF& visible, const QRectF& capture, double barAreaHeight);

// The panel: at least the content width plus the margins wide, centred on the capture.
QRectF panelFrame(const QRectF& capture, double contentWidth, double barAreaHeight, TranslateBarPlacement placement);

}  // namespace kelvane::TranslateOverlayGeometry
