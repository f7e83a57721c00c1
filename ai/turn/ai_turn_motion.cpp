/*
 * Computes the animation values of a running turn from a time alone, and drives the repaints with
 * one shared timer. The formulas keep no state, so views that paint with the same time stay in
 * step. Attaching, detaching and theme changes all lead to refresh(), which alone starts and stops
 * the timer.
 */
#include "ai_turn_motion.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "theme.h"

namespace kelvane {

namespace aiturnmotion {

double nowSeconds() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - kReferenceEpoch; }

double caretOpacity(double t, bool reduceMotion) {
  if (reduceMotion) return 1.0;
  const double halves = std::floor(2.0 * t);
  return std::fmod(halves, 2.0) == 0.0 ? 1.0 : 0.0;
}

// Each dot repeats every 1.2 s and trails the one before it by 0.16 s.
double dotValue(double t, int index, bool reduceMotion) {
  if (reduceMotion) return 0.6;
  return 0.5 * (1.0 + std::sin(2.0 * std::numbers::pi * (t - 0.16 * index) / 1.2));
}

double shimmerOffset(double t, double width) {
  double rest = std::fmod(t, 1.6);
  // fmod keeps the sign of t, so times before the reference date need the shift. For t = -0.4 the
  // rest becomes 1.2, the phase 0.75 and the offset -0.6 widths.
  if (rest < 0) rest += 1.6;
  const double phase = rest / 1.6;
  return (1.2 - 2.4 * phase) * width;
}

}  // namespace aiturnmotion

AITurnAnimationDriver& AITurnAnimationDriver::shared() {
  static auto* driver = new AITurnAnimationDriver(&ui::ThemeWatcher::shared());
  return *driver;
}

AITurnAnimationDriver::AITurnAnimationDriver(ui::ThemeWatcher* theme, QObject* parent)
    : QObject(parent), theme_(theme) {
  timer_.setInterval(kFrameMilliseconds);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
  if (theme_) connect(theme_, &ui::ThemeWatcher::changed, this, [this] { refresh(); });
}

bool AITurnAnimationDriver::reduceMotion() const { return theme_ && theme_->reduceMotion(); }

void AITurnAnimationDriver::attach(QWidget* view) {
  if (!view) return;
  // Attaching again (the view shown once more) only looks whether the timer should run.
  if (!attached(view)) views_.emplace_back(view);
  refresh();
}

void AITurnAnimationDriver::detach(QWidget* view) {
  // Also drops entries whose widget has already been destroyed.
  std::erase_if(views_, [view](const QPointer<QWidget>& held) { return !held || held == view; });
  refresh();
}

bool AITurnAnimationDriver::attached(const QWidget* view) const {
  return std::any_of(views_.begin(), views_.end(), [view](const QPointer<QWidget>& held) { return held == view; });
}

void AITurnAnimationDriver::refresh() {
  // Dead entries go first, since the code below dereferences the rest without a check.
  std::erase_if(views_, [](const QPointer<QWidget>& held) { return !held; });
  const bool wanted = !reduceMotion() && std::any_of(views_.begin(), views_.end(),
                                                     [](const QPointer<QWidget>& held) { return held->isVisible(); });
  // Starting an active timer would restart its interval and delay the next frame, hence the check.
  if (wanted && !timer_.isActive()) timer_.start();
  if (!wanted && timer_.isActive()) timer_.stop();
  // Under reduced motion the views show their resting state once.
  if (!wanted)
    for (const QPointer<QWidget>& held : views_) held->update();
}

void AITurnAnimationDriver::tick() {
  ++frames_;
  const double t = now();
  emit frame(t);
  bool any = false;
  for (const QPointer<QWidget>& held : views_) {
    if (!held || !held->isVisible()) continue;
    any = true;
    held->update();
  }
  // Nothing visible was left to repaint, so refresh() stops the timer.
  if (!any) refresh();
}

}  // namespace kelvane
