// How a modal card comes and goes over its backdrop: while it moves it is drawn as a picture of
// itself at `target`, faded by the progress and scaled from 0.96 about its centre (the spring may
// overshoot 1 a little; the opacity stays within range).
#pragma once

#include <QPixmap>
#include <QRectF>

class QPainter;

namespace kelvane::ui {

void paintMovingCard(QPainter& painter, const QPixmap& snapshot, const QRectF& target, double progress);

}  // namespace kelvane::ui
