#include "spring.h"

#include <QPointF>

#include <cmath>
#include <numbers>

namespace kelvane::ui {

double springPosition(double response, double damping, double seconds) {
  const double omega = 2 * std::numbers::pi / response;
  const double decay = damping * omega;
  if (damping >= 1.0) return 1.0 - std::exp(-omega * seconds) * (1.0 + omega * seconds);
  const double omegaD = omega * std::sqrt(1.0 - damping * damping);
  return 1.0 - std::exp(-decay * seconds) * (std::cos(omegaD * seconds) + decay / omegaD * std::sin(omegaD * seconds));
}

namespace {

constexpr double kResponse = 0.3;
constexpr double kDamping = 0.86;

// The settle time of the shared spring: from then on it stays within 1/1000 of its target.
double settleSeconds() {
  double last = 0.0;
  for (double t = 0.0; t < 5.0; t += 0.001)
    if (std::abs(springPosition(kResponse, kDamping, t) - 1.0) > 0.001) last = t;
  return last + 0.001;
}

double springProgress(qreal progress) {
  static const double total = settleSeconds();
  if (progress >= 1.0) return 1.0;
  // The remaining error at the end is spread over the run, so the curve ends exactly at 1.
  const double end = springPosition(kResponse, kDamping, total);
  return springPosition(kResponse, kDamping, progress * total) + (1.0 - end) * progress;
}

}  // namespace

void KVSpringAnimation::applyTo(QVariantAnimation& animation) const {
  animation.setEasingCurve(curve);
  animation.setDuration(durationMs);
}

const KVSpringAnimation& appSpringAnimation() {
  static const KVSpringAnimation spring = [] {
    KVSpringAnimation s;
    s.response = kResponse;
    s.damping = kDamping;
    s.durationMs = static_cast<int>(std::lround(settleSeconds() * 1000));
    s.curve.setCustomType(springProgress);
    return s;
  }();
  return spring;
}

QEasingCurve easeInOutCurve() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
  return curve;
}

}  // namespace kelvane::ui
