// The viewer's checkerboard: the backdrop drawn behind images with a transparent background, in the
// viewer and wherever such an image is shown small.
#pragma once

#include <QPainter>
#include <QRectF>

#include "theme.h"

namespace kelvane {

// 10 px squares from the top-left corner, which has the base colour.
void paintViewerCheckerboard(QPainter& painter, const QRectF& rect, ui::ColorScheme scheme);

}  // namespace kelvane
