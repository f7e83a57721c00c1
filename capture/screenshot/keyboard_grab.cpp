#include "keyboard_grab.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <memory>

namespace kelvane {

namespace {
constexpr int kGrabAttempts = 10;
constexpr int kGrabRetryMs = 30;
}  // namespace

void grabKeyboardWithRetries(QWidget* window, std::function<void()> onGiveUp) {
  // The attempt refers to itself weakly; only a pending retry keeps it alive, so it goes with the
  // last retry (or with the window, which drops its pending timers).
  auto attempt = std::make_shared<std::function<void(int)>>();
  *attempt = [self = QPointer<QWidget>(window), weak = std::weak_ptr(attempt),
              onGiveUp = std::move(onGiveUp)](int left) {
    if (!self || !self->isVisible()) return;
    if (self->windowHandle() && self->windowHandle()->setKeyboardGrabEnabled(true)) return;
    if (left <= 0) {
      if (onGiveUp) onGiveUp();
      return;
    }
    if (auto retry = weak.lock()) QTimer::singleShot(kGrabRetryMs, self, [retry, left] { (*retry)(left - 1); });
  };
  (*attempt)(kGrabAttempts);
}

}  // namespace kelvane
