/*
 * Draws a card's snapshot into a target rectangle, with opacity and scale both taken from one
 * progress value.
 */
#include "modal_card.h"

#include <QPainter>

#include <algorithm>

namespace kelvane::ui {

void paintMovingCard(QPainter& p, const QPixmap& snapshot, const QRectF& target, double progress) {
  if (snapshot.isNull()) return;
  p.save();
  // Progress 0.5 gives a scale of 0.98; an overshoot to 1.05 gives 1.002.
  const double scale = 0.96 + 0.04 * progress;
  p.setOpacity(std::clamp(progress, 0.0, 1.0));
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Moving the origin to the centre before scaling keeps the card centred while it grows.
  p.translate(target.center());
  p.scale(scale, scale);
  p.translate(-target.width() / 2, -target.height() / 2);
  p.drawPixmap(QRectF(QPointF(0, 0), target.size()), snapshot, QRectF(snapshot.rect()));
  p.restore();
}

}  // namespace kelvane::ui
