/*
 * Keeps the counters and phase of one task and emits changed() as they move. A task of several
 * files shows its real fraction; one of at most one file shows a timer-driven creep, each step
 * scheduling the next until finish() or finishEmpty() cancels it.
 */
#include "capsule_view_model.h"

#include <QPointer>

namespace kelvane {

KVCapsuleViewModel::KVCapsuleViewModel(QString displayName, Scheduler& scheduler, QObject* parent)
    : QObject(parent), displayName_(std::move(displayName)), scheduler_(scheduler) {}

KVCapsuleViewModel::~KVCapsuleViewModel() { stopCreep(); }

double KVCapsuleViewModel::progress() const {
  const double fraction = total_ > 0 ? static_cast<double>(done_) / static_cast<double>(total_) : 0.0;
  if (total_ > 1) return fraction;
  // A single file's fraction jumps from 0 to 1, so the creep fills the wait.
  return std::max(fraction, creep_);
}

void KVCapsuleViewModel::start(int total) {
  total_ = total;
  done_ = 0;
  creep_ = 0.0;
  phase_ = Phase::running;
  emit changed();
  if (total <= 1) startCreep();
}

void KVCapsuleViewModel::setDone(int done) {
  done_ = done;
  emit changed();
}

void KVCapsuleViewModel::setSavedBytes(std::uint64_t bytes) {
  savedBytes_ = bytes;
  emit changed();
}

void KVCapsuleViewModel::finish(const KVArchivedTask& task) {
  stopCreep();
  total_ = static_cast<int>(task.files.size());
  done_ = task.doneCount();
  failedCount_ = task.failedCount();
  skippedCount_ = task.skippedCount();
  // The sizes are unsigned: a larger output must give 0, not wrap around.
  savedBytes_ = task.totalOutput > task.totalInput ? 0 : task.totalInput - task.totalOutput;
  shouldAutoDismiss_ = failedCount_ == 0 && skippedCount_ == 0 && !task.files.empty();
  phase_ = Phase::finished;
  emit changed();
}

void KVCapsuleViewModel::finishEmpty() {
  stopCreep();
  emptyNotice_ = true;
  shouldAutoDismiss_ = false;
  phase_ = Phase::finished;
  emit changed();
}

void KVCapsuleViewModel::startCreep() {
  stopCreep();
  QPointer<KVCapsuleViewModel> self(this);
  // The guarded pointer turns a late callback into a no-op once the model is gone.
  creepTask_ = scheduler_.schedule(kCreepInterval, [self] {
    if (self) self->creepStep();
  });
}

void KVCapsuleViewModel::stopCreep() {
  if (creepTask_) scheduler_.cancel(*creepTask_);
  creepTask_.reset();
}

void KVCapsuleViewModel::creepStep() {
  // This step has already fired, so its id must not be cancelled later.
  creepTask_.reset();
  if (phase_ != Phase::running) return;
  if (creep_ < kCreepCeiling) {
    // From 0 the steps give 0.072, then about 0.138, ever smaller towards 0.9.
    creep_ += (kCreepCeiling - creep_) * kCreepStep;
    emit changed();
  }
  QPointer<KVCapsuleViewModel> self(this);
  creepTask_ = scheduler_.schedule(kCreepInterval, [self] {
    if (self) self->creepStep();
  });
}

}  // namespace kelvane
