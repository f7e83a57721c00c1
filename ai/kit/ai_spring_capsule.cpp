/*
 * The first show event starts a single animation from 0 to 1, and its eased value sets both the
 * scale and the opacity of what a subclass paints. Animation ticks store the value and ask for a
 * repaint; paintEvent then scales about the centre and hands the painter to paintContent. Later
 * shows return early, because started_ stays true once set.
 */
#include "ai_spring_capsule.h"

#include <QEasingCurve>
#include <QPainter>

#include <algorithm>

#include "theme.h"

namespace kelvane {

AISpringCapsule::AISpringCapsule(double fromScale, int milliseconds, QPointF c1, QPointF c2, QWidget* parent)
    : QWidget(parent), fromScale_(fromScale) {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
  animation_.setDuration(milliseconds);
  animation_.setEasingCurve(curve);
  animation_.setStartValue(0.0);
  animation_.setEndValue(1.0);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    entrance_ = v.toDouble();
    update();
  });
}

void AISpringCapsule::showEvent(QShowEvent*) {
  if (started_) return;
  started_ = true;
  if (ui::ThemeWatcher::shared().reduceMotion()) {
    entrance_ = 1;
    return;
  }
  animation_.start();
}

void AISpringCapsule::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  p.translate(r.center());
  // With fromScale_ 0.8 and an eased value of 1.1 the scale is 0.8 + 0.2 * 1.1 = 1.02: an
  // overshoot shows in the size, while the clamp below holds the opacity at 1.
  const double scale = fromScale_ + (1 - fromScale_) * entrance_;
  p.scale(scale, scale);
  p.translate(-r.center());
  p.setOpacity(std::clamp(entrance_, 0.0, 1.0));
  paintContent(p, r);
}

}  // namespace kelvane
