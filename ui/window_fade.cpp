#include "window_fade.h"

#include <QVariantAnimation>
#include <QWidget>

#include <chrono>

#include "clock.h"

namespace kelvane {

void fadeOutWindow(QWidget* window, int milliseconds, bool compositing, Scheduler& scheduler,
                   std::function<void()> done) {
  if (!compositing || window == nullptr) {
    if (done) done();
    return;
  }
  auto* fade = new QVariantAnimation(window);
  fade->setStartValue(1.0);
  fade->setEndValue(0.0);
  fade->setDuration(milliseconds);
  QObject::connect(fade, &QVariantAnimation::valueChanged, window,
                   [window](const QVariant& value) { window->setWindowOpacity(value.toDouble()); });
  fade->start(QAbstractAnimation::DeleteWhenStopped);
  // The scheduler, not the animation, ends the fade: tests run it in virtual time.
  scheduler.schedule(std::chrono::milliseconds(milliseconds), std::move(done));
}

}  // namespace kelvane
