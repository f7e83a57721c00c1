// How a finished task measured up to its size target, and the grade of a perceptual score. Both are
// pure: the workspace's cards and the batch summary read them on every redraw.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "engine_bridge.h"

namespace kelvane {

enum class KVTaskStatus;
struct KVTaskResult;

struct KVTargetVerdict {
  enum class Kind { miss, hit, naGif, naHeic };
  Kind kind = Kind::hit;
  std::uint64_t actual = 0;  // miss only: the output's size
  std::uint64_t target = 0;  // miss only: the target

  static KVTargetVerdict miss(std::uint64_t actual, std::uint64_t target) { return {Kind::miss, actual, target}; }
  static KVTargetVerdict hit() { return {Kind::hit}; }
  static KVTargetVerdict naGif() { return {Kind::naGif}; }
  static KVTargetVerdict naHeic() { return {Kind::naHeic}; }

  // Sizes count only for a miss.
  bool operator==(const KVTargetVerdict& o) const {
    return kind == o.kind && (kind != Kind::miss || (actual == o.actual && target == o.target));
  }
};

// The verdict of a task compressed towards a target size: none unless it is done, has a result
// and was compressed in the target-size mode. A HEIC kept as HEIC and a GIF output get no verdict
// of their own (in that order); otherwise an output at most the target is a hit, one byte more a
// miss.
std::optional<KVTargetVerdict> targetVerdict(KVTaskStatus status, const std::optional<KVTaskResult>& result,
                                             const std::optional<KVCompressOptions>& appliedOptions);

enum class KVScoreGrade { excellent, good, fair, poor };

// Above 94 excellent, above 87 good, from 75 fair, else poor.
KVScoreGrade scoreGrade(int score);
// The key of the grade's label.
QString gradeLabelKey(KVScoreGrade grade);

}  // namespace kelvane
