/*
 * Checks how a finished task is judged against a target file size, and how a score becomes a
 * grade. Table rows go through the free function targetVerdict, and a KVFileTask is then brought
 * to one of the same states to show that its own method agrees. An empty result means that there
 * is nothing to judge, which is different from a miss.
 */
#include <gtest/gtest.h>

#include "file_task.h"
#include "target_verdict.h"

namespace kelvane {
namespace {

KVTaskResult resultOf(std::uint64_t outputSize, KVConcreteFormat format = KVConcreteFormat::jpeg,
                      bool heicPassthrough = false) {
  KVTaskResult r;
  r.inputSize = 500'000;
  r.outputSize = outputSize;
  r.outputFormat = format;
  r.outputIsHeicPassthrough = heicPassthrough;
  return r;
}

KVCompressOptions optionsFor(KVQualityMode mode) {
  KVCompressOptions o;
  o.qualityMode = mode;
  return o;
}

TEST(TargetVerdict, JudgesTheOutputAgainstItsTarget) {
  const auto target = optionsFor(KVQualityMode::targetSize(200'000));
  struct Case {
    const char* name;
    KVTaskStatus status;
    std::optional<KVTaskResult> result;
    std::optional<KVCompressOptions> options;
    std::optional<KVTargetVerdict> expected;
  };
  // The limit is inclusive: 200,000 bytes is a hit, and 200,001 is a miss that carries both the
  // actual and the wanted size. The failed row has a one-byte result, which would be a hit by
  // size, so its empty answer comes from the status.
  const Case cases[] = {
      {"exactly at the target", KVTaskStatus::done, resultOf(200'000), target, KVTargetVerdict::hit()},
      {"one byte over", KVTaskStatus::done, resultOf(200'001), target, KVTargetVerdict::miss(200'001, 200'000)},
      {"GIF output", KVTaskStatus::done, resultOf(900'000, KVConcreteFormat::gif), target, KVTargetVerdict::naGif()},
      // A HEIC kept as HEIC is judged before the format: even a GIF format field gives naHeic.
      {"HEIC pass-through first", KVTaskStatus::done, resultOf(900'000, KVConcreteFormat::gif, true), target,
       KVTargetVerdict::naHeic()},
      {"failed", KVTaskStatus::failed, resultOf(1), target, std::nullopt},
      {"queued", KVTaskStatus::queued, std::nullopt, target, std::nullopt},
      {"done without result", KVTaskStatus::done, std::nullopt, target, std::nullopt},
      {"no applied options", KVTaskStatus::done, resultOf(1), std::nullopt, std::nullopt},
      {"custom quality", KVTaskStatus::done, resultOf(1), optionsFor(KVQualityMode::custom(80)), std::nullopt},
      {"smart", KVTaskStatus::done, resultOf(1), optionsFor(KVQualityMode::smart()), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(targetVerdict(c.status, c.result, c.options), c.expected) << c.name;

  // The task reads the same rule from its own state.
  KVFileTask task(QUrl::fromLocalFile("/x/a.jpg"), "a.jpg", 500'000);
  task.setStatus(KVTaskStatus::done);
  task.setResult(resultOf(200'001));
  task.appliedOptions = target;
  EXPECT_EQ(task.targetVerdict(), KVTargetVerdict::miss(200'001, 200'000));
  // The result and the options are still set, yet the verdict disappears, so it follows the
  // current status and is not a stored answer.
  task.setStatus(KVTaskStatus::compressing);
  EXPECT_EQ(task.targetVerdict(), std::nullopt);
}

// If equality ignored either size, the table above would accept a miss with wrong numbers.
TEST(TargetVerdict, MissesCompareBySizes) {
  EXPECT_NE(KVTargetVerdict::miss(2, 1), KVTargetVerdict::miss(3, 1));
  EXPECT_NE(KVTargetVerdict::miss(2, 1), KVTargetVerdict::miss(2, 0));
  EXPECT_NE(KVTargetVerdict::hit(), KVTargetVerdict::naGif());
}

TEST(ScoreGrade, BoundariesOfTheFourGrades) {
  // Both sides of each limit are tested: 95, 88 and 75 are the lowest scores of the upper three
  // grades, and one point less falls into the next grade down.
  const std::pair<int, KVScoreGrade> cases[] = {
      {100, KVScoreGrade::excellent}, {95, KVScoreGrade::excellent}, {94, KVScoreGrade::good}, {88, KVScoreGrade::good},
      {87, KVScoreGrade::fair},       {75, KVScoreGrade::fair},      {74, KVScoreGrade::poor}, {0, KVScoreGrade::poor},
  };
  for (const auto& [score, grade] : cases) EXPECT_EQ(scoreGrade(score), grade) << score;
}

}  // namespace
}  // namespace kelvane
