/*
 * Sums up task results in one pass over the list, once for the custom and target-size dashboard
 * and once for the overall summary. Percentages and averages are worked out on request from the
 * stored totals. The two savedPercent methods differ: the dashboard's may go below zero, the
 * summary's stops at 0.
 */
#include "workspace_figures.h"

#include <cmath>

namespace kelvane {

KVCustomBatchDashboard KVCustomBatchDashboard::of(const std::vector<KVFileTask*>& tasks) {
  using Kind = KVQualityMode::Kind;
  KVCustomBatchDashboard d;
  for (const KVFileTask* task : tasks) {
    if (task->status() != KVTaskStatus::done || !task->result() || !task->appliedOptions) continue;
    const KVTaskResult& r = *task->result();
    const KVQualityMode& mode = task->appliedOptions->qualityMode;
    if (mode.kind == Kind::custom) {
      ++d.doneCount;
      d.inputBytes += r.inputSize;
      d.outputBytes += r.outputSize;
      if (r.perceptualScore) {
        // The minimum compares rounded scores while the average sums the exact ones. With 80.4
        // followed by 79.6, both round to 80 and the first task stays the minimum.
        const int rounded = static_cast<int>(std::round(*r.perceptualScore));
        ++d.scoredCount;
        d.scoreSum += *r.perceptualScore;
        if (!d.minScore || rounded < *d.minScore) {
          d.minScore = rounded;
          d.minScoreTaskID = task->id;
        }
      }
    } else if (mode.kind == Kind::targetSize) {
      // The flag is needed because a re-encoded HEIC reports jpeg as its format. These results add
      // nothing to doneCount or the byte totals.
      if (r.outputIsHeicPassthrough || r.outputFormat == KVConcreteFormat::gif) {
        ++d.naCount;
        continue;
      }
      ++d.doneCount;
      d.inputBytes += r.inputSize;
      d.outputBytes += r.outputSize;
      ++d.applicableCount;
      if (r.outputSize > mode.targetBytes) {
        ++d.missCount;
        if (!d.firstMissTaskID) d.firstMissTaskID = task->id;
      } else {
        ++d.hitCount;
      }
    }
  }
  return d;
}

int KVCustomBatchDashboard::savedPercent() const {
  if (inputBytes == 0) return 0;
  // Divides as doubles, so larger outputs give a negative figure instead of wrapping: 120 bytes
  // from 100 is -20.
  const double saved = (1.0 - static_cast<double>(outputBytes) / static_cast<double>(inputBytes)) * 100.0;
  return static_cast<int>(std::round(saved));
}

std::optional<int> KVCustomBatchDashboard::averageScore() const {
  if (scoredCount < 1) return std::nullopt;
  return static_cast<int>(std::round(scoreSum / scoredCount));
}

KVWorkspaceSummary::KVWorkspaceSummary(const std::vector<KVFileTask*>& tasks) {
  for (const KVFileTask* task : tasks) {
    switch (task->status()) {
      // Moves on to the next task and so skips the totalCount step below the switch, which the
      // other cases reach through break.
      case KVTaskStatus::rejected: continue;
      case KVTaskStatus::queued:
      case KVTaskStatus::compressing: ++pendingCount; break;
      case KVTaskStatus::failed: ++failedCount; break;
      case KVTaskStatus::guardBlocked: ++guardBlockedCount; break;
      case KVTaskStatus::done:
        ++doneCount;
        // A done task without a result adds its input size to both totals and so counts as no
        // saving.
        totalInputBytes += task->result() ? task->result()->inputSize : task->inputSize;
        totalOutputBytes += task->result() ? task->result()->outputSize : task->inputSize;
        break;
    }
    ++totalCount;
  }
}

int KVWorkspaceSummary::savedPercent() const {
  if (totalInputBytes == 0) return 0;
  // The clamp comes before the unsigned subtraction, which would wrap. It applies to the totals,
  // so one file that grew still reduces what the others saved.
  const std::uint64_t saved = totalOutputBytes >= totalInputBytes ? 0 : totalInputBytes - totalOutputBytes;
  return static_cast<int>(std::round(static_cast<double>(saved) / static_cast<double>(totalInputBytes) * 100.0));
}

}  // namespace kelvane
