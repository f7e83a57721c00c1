/*
 * Fades a widget by animating the opacity of a graphics effect laid over it. One helper builds the
 * effect and the animation, and the two public functions choose the direction and what follows the
 * last frame. A reduced fade or a duration of zero or less goes straight to the end state.
 */
#include "fade.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>

#include "hover.h"
#include "theme.h"

namespace kelvane::toolbar {

namespace {

// Returns the animation not yet started, so the caller can connect to finished first. The widget
// owns the effect, and installing it deletes an earlier one.
QPropertyAnimation* opacityAnimation(QWidget* widget, double from, double to, int milliseconds) {
  auto* effect = new QGraphicsOpacityEffect(widget);
  effect->setOpacity(from);
  widget->setGraphicsEffect(effect);
  auto* animation = new QPropertyAnimation(effect, "opacity", widget);
  animation->setStartValue(from);
  animation->setEndValue(to);
  animation->setDuration(milliseconds);
  animation->setEasingCurve(ui::easeOutCurve());
  return animation;
}

}  // namespace

bool fadesReduced() { return ui::ThemeWatcher::shared().reduceMotion(); }

void fadeIn(QWidget* widget, int milliseconds, bool reduced) {
  if (reduced || milliseconds <= 0) {
    widget->setGraphicsEffect(nullptr);
    widget->show();
    return;
  }
  QPropertyAnimation* animation = opacityAnimation(widget, 0, 1, milliseconds);
  // The effect costs a pass through an offscreen buffer on every paint, so it goes once opaque.
  QObject::connect(animation, &QPropertyAnimation::finished, widget, [widget] { widget->setGraphicsEffect(nullptr); });
  // The opacity is already 0 here, so the widget does not flash fully opaque before the first
  // step.
  widget->show();
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void fadeOutAndDelete(QWidget* widget, int milliseconds, bool reduced) {
  if (reduced || milliseconds <= 0 || !widget->isVisible()) {
    widget->hide();
    widget->deleteLater();
    return;
  }
  widget->setAttribute(Qt::WA_TransparentForMouseEvents);
  QPropertyAnimation* animation = opacityAnimation(widget, 1, 0, milliseconds);
  QObject::connect(animation, &QPropertyAnimation::finished, widget, &QWidget::deleteLater);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace kelvane::toolbar
