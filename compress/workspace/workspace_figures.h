// The figures the workspace shows over its tasks: the dashboard of the custom-quality and
// target-size results, and the counts and byte totals of all tasks.
#pragma once

#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

#include "file_task.h"

namespace kelvane {

struct KVCustomBatchDashboard {
  int doneCount = 0;
  std::uint64_t inputBytes = 0;
  std::uint64_t outputBytes = 0;
  int scoredCount = 0;
  double scoreSum = 0.0;
  std::optional<int> minScore;  // lowest rounded score
  std::optional<QUuid> minScoreTaskID;
  int applicableCount = 0;  // target-size results that can be judged
  int hitCount = 0;
  int missCount = 0;
  std::optional<QUuid> firstMissTaskID;
  int naCount = 0;  // target-size results of HEIC re-encodes and GIFs

  // Over the finished tasks with a result and applied options, in list order: custom-quality
  // results count with their scores; target-size results count as hits (at most the target) or
  // misses, except HEIC re-encodes and GIF outputs, which only count in naCount; preset modes do
  // not count. Ties of the lowest score keep the earlier task.
  static KVCustomBatchDashboard of(const std::vector<KVFileTask*>& tasks);

  // Whole percent saved, negative when the outputs are larger; 0 without input.
  int savedPercent() const;
  // Mean score rounded; none without a scored result.
  std::optional<int> averageScore() const;

  bool operator==(const KVCustomBatchDashboard&) const = default;
};

struct KVWorkspaceSummary {
  int pendingCount = 0;  // queued or compressing
  int doneCount = 0;
  int failedCount = 0;
  int guardBlockedCount = 0;
  int totalCount = 0;                  // all but the rejected
  std::uint64_t totalInputBytes = 0;   // over the done tasks
  std::uint64_t totalOutputBytes = 0;  // over the done tasks

  explicit KVWorkspaceSummary(const std::vector<KVFileTask*>& tasks);
  // Whole percent saved, never negative; 0 without input.
  int savedPercent() const;
};

}  // namespace kelvane
