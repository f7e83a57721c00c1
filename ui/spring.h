// The motion curves screens share. appSpringAnimation is the one spring of layout and state
// changes (response 0.3 s, damping fraction 0.86: a quick settle with a barely visible overshoot),
// made once and shared by the process; use it through a QVariantAnimation.
#pragma once

#include <QEasingCurve>
#include <QVariantAnimation>

namespace kelvane::ui {

struct KVSpringAnimation {
  double response = 0.3;  // seconds of one undamped period
  double damping = 0.86;  // fraction of critical damping
  int durationMs = 0;     // until the motion stays within 1/1000 of its target
  QEasingCurve curve;

  // Sets the curve and the duration on `animation`.
  void applyTo(QVariantAnimation& animation) const;
};

const KVSpringAnimation& appSpringAnimation();

// The spring's position at `seconds` for a move from 0 to 1 (overshoots slightly above 1).
double springPosition(double response, double damping, double seconds);

// The standard ease-in-out timing curve (0.42, 0, 0.58, 1).
QEasingCurve easeInOutCurve();

}  // namespace kelvane::ui
