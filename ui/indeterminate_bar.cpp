/*
 * A looping animation moves phase_, and each step repaints a capsule-shaped track with a segment
 * placed by that phase. The show and hide events start and stop the loop.
 */
#include "indeterminate_bar.h"

#include <QPainter>
#include <QPainterPath>

#include "color_value.h"
#include "spring.h"
#include "theme.h"

namespace kelvane::ui {

KVIndeterminateBar::KVIndeterminateBar(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(4);
  sweep_.setStartValue(-0.3);
  sweep_.setEndValue(1.0);
  sweep_.setDuration(1200);
  sweep_.setEasingCurve(easeInOutCurve());
  // A loop count of -1 repeats until stop() is called.
  sweep_.setLoopCount(-1);
  connect(&sweep_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    phase_ = v.toDouble();
    update();
  });
}

void KVIndeterminateBar::showEvent(QShowEvent*) {
  // The first paint after showing then has the segment hidden at the left, not where the last
  // sweep stopped.
  phase_ = -0.3;
  sweep_.start();
}

void KVIndeterminateBar::hideEvent(QHideEvent*) { sweep_.stop(); }

void KVIndeterminateBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF bar(rect());
  const double radius = bar.height() / 2;
  QPainterPath capsule;
  capsule.addRoundedRect(bar, radius, radius);
  p.setClipPath(capsule);
  p.fillPath(capsule, cachedHexColor(pick(currentScheme(), "#EFF3F9", "#212C3A")));
  // On a bar 200 wide the segment is 60 wide: phase -0.3 puts it at -60 to 0, 0.35 at 70 to 130,
  // and 1 at 200, past the edge. The clip path cuts off what lies outside the capsule.
  const QRectF segment(phase_ * bar.width(), 0, 0.3 * bar.width(), bar.height());
  p.setPen(Qt::NoPen);
  p.setBrush(cachedHexColor(pick(currentScheme(), "#2767D6", "#44B4DC")));
  p.drawRoundedRect(segment, radius, radius);
}

}  // namespace kelvane::ui
