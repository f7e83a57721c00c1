// The transparency checkerboard of the viewer's canvas, drawn behind any picture with a
// transparent background so that it looks the same wherever it is shown.
#pragma once

#include <QRectF>

#include "theme.h"

class QPainter;

namespace kelvane::ui {

// 10 px squares from the top-left corner, which has the base colour.
void paintViewerCheckerboard(QPainter& painter, const QRectF& rect, ColorScheme scheme);

}  // namespace kelvane::ui
