/*
 * Runs a countdown as a chain of one-shot scheduler tasks: start sets up the model, panel and Esc
 * key, each tick schedules the next, and finish or handleEsc ends the chain. Both move their
 * closure out before teardown, which clears the closures, and run it afterwards, when running_ is
 * already false and a new start is accepted. Callbacks hold the controller through a QPointer
 * because they may outlive it.
 */
#include "countdown_controller.h"

#include <QPointer>

#include <algorithm>

namespace kelvane {

KVCountdownController& KVCountdownController::shared() {
  static KVCountdownController* controller = new KVCountdownController(KVCountdownServices::live());
  return *controller;
}

KVCountdownController::KVCountdownController(KVCountdownServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), esc_(services_.escHost) {}

KVCountdownController::~KVCountdownController() {
  teardown();
  // teardown leaves a pending completion alone, so a controller destroyed within the 80 ms delay
  // has to cancel it here.
  if (completionTask_ && services_.scheduler) services_.scheduler->cancel(*completionTask_);
}

bool KVCountdownController::start(int seconds, QScreen* screen, QPointF center, std::function<void()> onComplete,
                                  std::function<void()> onCancel) {
  if (running_) return false;
  running_ = true;
  onComplete_ = std::move(onComplete);
  onCancel_ = std::move(onCancel);
  vm_ = std::make_unique<CountdownVM>(std::max(seconds, 1));
  const QPointer<KVCountdownController> self(this);
  if (services_.showPanel)
    panel_ = services_.showPanel(*vm_, screen, center, [self] {
      if (self && self->running_) self->handleEsc();
    });
  esc_.registerKey([self] {
    if (self && self->running_) self->handleEsc();
  });
  left_ = vm_->remaining();
  if (services_.scheduler)
    tickTask_ = services_.scheduler->schedule(kTick, [self] {
      if (self) self->tick();
    });
  return true;
}

void KVCountdownController::tick() {
  tickTask_.reset();
  if (!running_) return;
  // Zero is never shown: start(3) shows 3, then 2 and 1 after the first two ticks, and finishes on
  // the third.
  if (left_ <= 1) return finish();
  --left_;
  vm_->setRemaining(left_);
  const QPointer<KVCountdownController> self(this);
  tickTask_ = services_.scheduler->schedule(kTick, [self] {
    if (self) self->tick();
  });
}

void KVCountdownController::handleEsc() {
  auto cancel = std::exchange(onCancel_, nullptr);
  teardown();
  if (cancel) cancel();
}

void KVCountdownController::finish() {
  auto complete = std::exchange(onComplete_, nullptr);
  teardown();
  if (!complete) return;
  if (!services_.scheduler) return complete();
  const QPointer<KVCountdownController> self(this);
  completionTask_ = services_.scheduler->schedule(kCompletionDelay, [self, complete = std::move(complete)] {
    if (self) self->completionTask_.reset();
    complete();
  });
}

void KVCountdownController::teardown() {
  if (tickTask_ && services_.scheduler) services_.scheduler->cancel(*tickTask_);
  tickTask_.reset();
  esc_.unregisterKey();
  // The panel was given a reference to the model, so it goes first.
  panel_.reset();
  vm_.reset();
  onComplete_ = nullptr;
  onCancel_ = nullptr;
  running_ = false;
}

}  // namespace kelvane
