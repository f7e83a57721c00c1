/*
 * Judges a finished task against its target size and sorts scores into grades with label keys,
 * from its arguments alone.
 */
#include "target_verdict.h"

#include "file_task.h"

namespace kelvane {

std::optional<KVTargetVerdict> targetVerdict(KVTaskStatus status, const std::optional<KVTaskResult>& result,
                                             const std::optional<KVCompressOptions>& appliedOptions) {
  if (status != KVTaskStatus::done || !result || !appliedOptions) return std::nullopt;
  const KVQualityMode& mode = appliedOptions->qualityMode;
  if (mode.kind != KVQualityMode::Kind::targetSize) return std::nullopt;
  // Both format cases come before the size test, so neither output is ever called a hit or a miss.
  if (result->outputIsHeicPassthrough) return KVTargetVerdict::naHeic();
  if (result->outputFormat == KVConcreteFormat::gif) return KVTargetVerdict::naGif();
  if (mode.targetBytes >= result->outputSize) return KVTargetVerdict::hit();
  return KVTargetVerdict::miss(result->outputSize, mode.targetBytes);
}

std::optional<KVTargetVerdict> KVFileTask::targetVerdict() const {
  // The qualified name is required: inside the class, plain targetVerdict finds this member, which
  // takes no arguments.
  return kelvane::targetVerdict(status_, result_, appliedOptions);
}

// At the edges, 95 is excellent, 94 and 88 are good, 87 and 75 are fair, and 74 is poor.
KVScoreGrade scoreGrade(int score) {
  if (score > 94) return KVScoreGrade::excellent;
  if (score > 87) return KVScoreGrade::good;
  if (score >= 75) return KVScoreGrade::fair;
  return KVScoreGrade::poor;
}

QString gradeLabelKey(KVScoreGrade grade) {
  switch (grade) {
    case KVScoreGrade::excellent: return QStringLiteral("desktop.quality.gradeExcellent");
    case KVScoreGrade::good: return QStringLiteral("desktop.quality.gradeGood");
    case KVScoreGrade::fair: return QStringLiteral("desktop.quality.gradeFair");
    case KVScoreGrade::poor: return QStringLiteral("desktop.quality.gradePoor");
  }
  return QStringLiteral("desktop.quality.gradePoor");
}

}  // namespace kelvane
