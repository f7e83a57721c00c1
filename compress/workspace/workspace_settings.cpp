// Recompression after a settings change, and the custom quality settings that keep the quality
// number, target size, custom mode and quality mode consistent.
#include <algorithm>

#include "byte_count.h"
#include "workspace_model.h"

namespace kelvane {

namespace {

// Both kinds count, because customQualityModeValue() gives one or the other depending on
// customMode_.
bool isCustomMode(const KVQualityMode& mode) {
  return mode.kind == KVQualityMode::Kind::custom || mode.kind == KVQualityMode::Kind::targetSize;
}

}  // namespace

void WorkspaceViewModel::settingsDidSettle() {
  // A run in progress re-queues in its own finishRun().
  if (isRunning_) return;
  // Queue the outdated tasks before asking for a start, so that the new run can take them in.
  requeueStaleTasks();
  startPending();
}

// A task is stale when the quality mode or the output format differs from its appliedOptions.
// Going back to the old settings before it is re-queued makes it current again.
bool WorkspaceViewModel::isStale(const KVFileTask& task) const {
  return !(task.appliedOptions == KVCompressOptions{qualityMode_, outputFormat_});
}

void WorkspaceViewModel::requeueStaleTasks() { requeueStale(false); }

// Uses the same conditions as requeueStale(true), so the number matches what
// recompressSavedResults() would queue; change the two together.
int WorkspaceViewModel::savedStaleCount() const {
  int count = 0;
  for (const KVFileTask* task : tasks_)
    if (task->status() == KVTaskStatus::done && task->result() && task->result()->writtenURL && isStale(*task)) ++count;
  return count;
}

void WorkspaceViewModel::recompressSavedResults() {
  if (isRunning_) return;
  requeueStale(true);
  startPending();
}

// With `saved` false this takes unsaved done results and guard-blocked tasks and leaves written
// results alone; with `saved` true it takes only the written ones. A task in another status is
// passed over either way.
void WorkspaceViewModel::requeueStale(bool saved) {
  int count = 0;
  std::optional<KVCustomBatchDashboard> captured;
  for (KVFileTask* task : tasks_) {
    const bool done = task->status() == KVTaskStatus::done;
    const bool isSaved = done && task->result() && task->result()->writtenURL;
    const bool wanted = saved ? isSaved : (done && !isSaved) || task->status() == KVTaskStatus::guardBlocked;
    if (!wanted || !isStale(*task)) continue;
    // The figures of the results about to be replaced, shown while their replacements are made.
    if (count == 0) captured = customDashboard();
    // The old data, result, error and guard reason go before the task is queued, so they don't
    // outlast the run that made them.
    task->compressedData.reset();
    task->setResult(std::nullopt);
    task->setError(std::nullopt);
    task->setGuardReason(std::nullopt);
    task->setStatus(KVTaskStatus::queued);
    ++count;
  }
  // With nothing stale, the recompression state stays as it was and changed() is not emitted.
  if (count == 0) return;
  isRecompressing_ = true;
  recompressTotal_ = count;
  frozenDashboard_ = captured;
  emit changed();
}

void WorkspaceViewModel::offerQualityNudge() {
  if (qualityNudgeShownThisSession_) return;
  qualityNudgeShownThisSession_ = true;
  setQualityNudgeVisible(true);
}

void WorkspaceViewModel::setCustomMode(KVCustomControlMode mode) {
  if (mode != customMode_) {
    setCustomModeValue(mode);
    if (mode == KVCustomControlMode::size) offerQualityNudge();
  }
  // Applied even when the control mode is unchanged. Under a non-custom quality mode the choice is
  // only stored, until selectCustomMode() uses it.
  if (isCustomMode(qualityMode_)) setQualityMode(customQualityModeValue());
}

// An input of 0 is stored as 1 and offers the nudge; 130 is stored as 100 and does not.
void WorkspaceViewModel::setCustomQuality(int quality) {
  const int clamped = std::clamp(quality, 1, 100);
  setCustomQualityValue(clamped);
  if (quality <= 49) offerQualityNudge();
  // The comparison skips repeats: going from 100 to 120 clamps to 100 again and leaves the quality
  // mode alone.
  if (isCustomMode(qualityMode_) && customMode_ == KVCustomControlMode::quality &&
      !(qualityMode_ == KVQualityMode::custom(static_cast<std::uint8_t>(clamped))))
    setQualityMode(KVQualityMode::custom(static_cast<std::uint8_t>(clamped)));
}

void WorkspaceViewModel::setCustomTargetBytes(std::uint64_t bytes) {
  const std::uint64_t clamped = std::clamp(bytes, kMinTargetBytes, kMaxTargetBytes);
  setCustomTargetBytesValue(clamped);
  if (isCustomMode(qualityMode_) && customMode_ == KVCustomControlMode::size &&
      !(qualityMode_ == KVQualityMode::targetSize(clamped)))
    setQualityMode(KVQualityMode::targetSize(clamped));
}

void WorkspaceViewModel::selectCustomMode() {
  if (customMode_ == KVCustomControlMode::size) offerQualityNudge();
  setQualityMode(customQualityModeValue());
}

KVQualityMode WorkspaceViewModel::customQualityModeValue() const {
  if (customMode_ == KVCustomControlMode::size) return KVQualityMode::targetSize(customTargetBytes_);
  return KVQualityMode::custom(static_cast<std::uint8_t>(std::clamp(customQuality_, 0, 255)));
}

QString WorkspaceViewModel::customValueLabel() const {
  if (customMode_ == KVCustomControlMode::size) return QStringLiteral("≤") + formatCompactByteCount(customTargetBytes_);
  return QString::number(customQuality_);
}

}  // namespace kelvane
