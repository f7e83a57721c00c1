/*
 * Delays showing a tip until the pointer has rested, and hides it without delay. Entering or
 * leaving makes earlier waits stale, and the callback runs only when the visibility really
 * changes.
 */
#include "hover_tip_timer.h"

#include <utility>

namespace kelvane {

HoverTipTimer::HoverTipTimer(Scheduler& scheduler, std::function<void(bool)> changed)
    : scheduler_(scheduler), changed_(std::move(changed)) {}

HoverTipTimer::~HoverTipTimer() { cancelPending(); }

void HoverTipTimer::entered() {
  const std::uint64_t token = ++token_;
  // The token alone makes an older wait harmless; cancelling it too keeps the queue short.
  cancelPending();
  pending_ = scheduler_.schedule(kRestDelay, [this, token] {
    // The task has begun, so its id is forgotten; 0 stands for no waiting task in cancelPending.
    pending_ = 0;
    showIfCurrent(token);
  });
}

void HoverTipTimer::left() {
  ++token_;
  cancelPending();
  setShown(false);
}

void HoverTipTimer::showIfCurrent(std::uint64_t token) {
  if (token == token_) setShown(true);
}

void HoverTipTimer::setShown(bool shown) {
  if (shown_ == shown) return;
  shown_ = shown;
  if (changed_) changed_(shown);
}

void HoverTipTimer::cancelPending() {
  if (pending_ != 0) scheduler_.cancel(pending_);
  pending_ = 0;
}

}  // namespace kelvane
