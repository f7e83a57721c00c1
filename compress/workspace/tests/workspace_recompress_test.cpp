/*
 * Checks how finished tasks are compressed again when the quality or format changes, how the
 * custom settings behave, and how the batch figures are computed. A change of settings starts a
 * delay of 350 ms; when it ends, tasks whose applied options differ from the current ones are
 * queued again, except failed ones and those already saved. The clock for that delay is advanced
 * by hand, but the engine works on other threads, so waitIdle() is still needed before outcomes
 * are read. The figure tests at the end need no model: they build tasks by hand and compute on
 * them directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "l10n.h"
#include "workspace_test_support.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using test::corpusFile;
using test::writeFile;

using Recompression = test::WorkspaceTest;

// Builds the value that appliedOptions is compared with; the format defaults to keep, as in the
// batch run by SetUp.
KVCompressOptions optionsOf(KVQualityMode mode, KVOutputFormat format = KVOutputFormat::keep) { return {mode, format}; }

class RecompressionRun : public Recompression {
 protected:
  // Eight files: seven compress, one fails; two results are then marked saved.
  void SetUp() override {
    Recompression::SetUp();
    KELVANE_REQUIRE_CORPUS("pngsuite/basn2c08.png");
    std::vector<QUrl> urls;
    for (int i = 0; i < 7; ++i) urls.push_back(copyCorpus("pngsuite/basn2c08.png", QStringLiteral("%1.png").arg(i)));
    writeFile(at("broken.png"), "not an image");
    urls.push_back(QUrl::fromLocalFile(at("broken.png")));
    KVWorkspaceEngine engine = KVWorkspaceEngine::live();
    // A call is counted before it may wait, so held calls are in the count too. The wait blocks a
    // worker and not the test's thread, which must stay free to lower hold.
    engine.compress = [this](const QByteArray& data, const KVCompressOptions& options) {
      ++engineCalls;
      while (hold.load()) std::this_thread::sleep_for(1ms);
      return engineCompress(data, options);
    };
    makeModel(engine);
    QObject::connect(model.get(), &WorkspaceViewModel::recompressAnnounced,
                     [this](const QString& text) { announcements.push_back(text); });
    model->add(urls);
    ASSERT_TRUE(waitIdle());
    // A written URL marks these two as saved, and their compressed bytes are let go. This keeps
    // them out of a later re-queue and leaves five of the seven results.
    for (const char* name : {"5.png", "6.png"}) {
      KVTaskResult saved = *taskNamed(name)->result();
      saved.writtenURL = QUrl::fromLocalFile(at(QStringLiteral("out/%1").arg(name)));
      taskNamed(name)->setResult(saved);
      taskNamed(name)->compressedData.reset();
    }
    ASSERT_EQ(taskNamed("broken.png")->status(), KVTaskStatus::failed);
    // The first batch made calls of its own; from here the count covers re-compression alone.
    engineCalls = 0;
  }

  // Both this and hold are touched by the workers and by the test's thread, hence atomic.
  std::atomic<int> engineCalls{0};
  std::atomic<bool> hold{false};
  std::vector<QString> announcements;
};

TEST_F(RecompressionRun, AModeChangeRequeuesTheUnsavedResultsOnly) {
  model->setQualityMode(KVQualityMode::extreme());
  // One millisecond short of the settle delay; the advance by 1 ms below completes it.
  clock.advance(349ms);
  EXPECT_FALSE(model->isRunning());
  EXPECT_EQ(model->recompressTotal(), 0);
  // Until the settle delay passes, the old results stay.
  EXPECT_EQ(taskNamed("0.png")->status(), KVTaskStatus::done);

  // Raised before the delay ends, so the run cannot finish before its state in progress has been
  // checked.
  hold = true;
  clock.advance(1ms);
  EXPECT_TRUE(model->isRunning());
  EXPECT_TRUE(model->isRecompressing());
  // Of the eight tasks, the two saved and the failed one are left out: 8 - 2 - 1 = 5.
  EXPECT_EQ(model->recompressTotal(), 5);
  ASSERT_TRUE(model->frozenDashboard().has_value());
  EXPECT_EQ(model->frozenDashboard()->doneCount, 0);  // the smart results do not count
  // The old results are dropped at the re-queue, not when the new ones arrive.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(taskNamed(QStringLiteral("%1.png").arg(i))->result().has_value());
  hold = false;
  ASSERT_TRUE(waitIdle());

  EXPECT_FALSE(model->isRecompressing());
  EXPECT_EQ(model->recompressTotal(), 0);
  EXPECT_FALSE(model->frozenDashboard().has_value());
  EXPECT_EQ(engineCalls.load(), 5);
  for (int i = 0; i < 5; ++i) {
    const KVFileTask* t = taskNamed(QStringLiteral("%1.png").arg(i));
    EXPECT_EQ(t->status(), KVTaskStatus::done);
    EXPECT_EQ(t->appliedOptions, optionsOf(KVQualityMode::extreme()));
  }
  for (const char* name : {"5.png", "6.png"}) {
    EXPECT_TRUE(taskNamed(name)->result()->writtenURL.has_value());
    // Saved results keep the options they were made with, so differing from the current mode is
    // not enough to make a task due.
    EXPECT_EQ(taskNamed(name)->appliedOptions, optionsOf(KVQualityMode::smart()));
  }
  EXPECT_EQ(taskNamed("broken.png")->status(), KVTaskStatus::failed);
  // A preset mode announces nothing.
  EXPECT_TRUE(announcements.empty());
}

TEST_F(RecompressionRun, FlipsWithinTheDelaySettleOnceWithTheFinalValues) {
  model->setQualityMode(KVQualityMode::extreme());
  clock.advance(200ms);
  // Back to the mode the results already have. What counts is the state when the delay ends, not
  // that something changed in between.
  model->setQualityMode(KVQualityMode::smart());
  clock.advance(349ms);
  EXPECT_FALSE(model->isRunning());
  clock.advance(1s);
  // The final values equal every applied option: nothing to do.
  EXPECT_FALSE(model->isRunning());
  EXPECT_FALSE(model->isRecompressing());
  EXPECT_EQ(engineCalls.load(), 0);

  // The output format alone re-queues too.
  model->setOutputFormat(KVOutputFormat::webp);
  model->setOutputFormat(KVOutputFormat::png);
  model->setOutputFormat(KVOutputFormat::webp);
  // Three changes lead to one batch with the last format: 5 engine calls, not 15. The total is
  // read before waitIdle(), as it returns to 0 when the run ends.
  clock.advance(350ms);
  EXPECT_EQ(model->recompressTotal(), 5);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(engineCalls.load(), 5);
  EXPECT_EQ(taskNamed("0.png")->result()->outputFormat, KVConcreteFormat::webp);
}

TEST_F(RecompressionRun, AChangeDuringARunAppliesWhenItEnds) {
  hold = true;
  model->setQualityMode(KVQualityMode::extreme());
  clock.advance(350ms);
  ASSERT_TRUE(model->isRunning());
  // The running batch keeps its options; the tasks it finishes are stale at its end.
  model->setQualityMode(KVQualityMode::custom(40));
  // This delay ends while the first batch is still held, so the change has to be remembered until
  // that run is over.
  clock.advance(350ms);
  hold = false;
  ASSERT_TRUE(waitIdle());
  // Five calls for the extreme batch and five more for custom(40).
  EXPECT_EQ(engineCalls.load(), 10);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(taskNamed(QStringLiteral("%1.png").arg(i))->appliedOptions, optionsOf(KVQualityMode::custom(40)));
  EXPECT_FALSE(model->isRecompressing());
  // A custom mode announces once, when the last re-queued task is done.
  ASSERT_EQ(announcements.size(), 1u);
  EXPECT_EQ(announcements[0], l10n::localizedString("desktop.quality.recompressDone"));
}

TEST_F(RecompressionRun, AGuardBlockedTaskIsRequeuedByAnyDifferentSetting) {
  KVFileTask* t = taskNamed("0.png");
  // A blocked task made by hand: no result, a reason, and appliedOptions still those of the smart
  // run in SetUp.
  t->setResult(std::nullopt);
  t->setGuardReason(QStringLiteral("blocked"));
  t->setStatus(KVTaskStatus::guardBlocked);
  model->setQualityMode(KVQualityMode::smart());
  clock.advance(350ms);
  EXPECT_EQ(t->status(), KVTaskStatus::guardBlocked);  // the same settings: left alone
  model->setQualityMode(KVQualityMode::lossless());
  clock.advance(350ms);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(t->status(), KVTaskStatus::done);
  EXPECT_FALSE(t->guardReason().has_value());
  EXPECT_EQ(t->appliedOptions, optionsOf(KVQualityMode::lossless()));
}

// The setters clamp and keep a number at once, but they move the active mode only after custom
// mode has been selected, and then only if the number belongs to the control in use.
TEST_F(Recompression, CustomSettersClampAndKeepTheModeConsistent) {
  makeModel();
  EXPECT_EQ(model->customValueLabel(), "80");

  model->setCustomQuality(0);
  EXPECT_EQ(model->customQuality(), 1);
  EXPECT_TRUE(model->qualityNudgeVisible());  // a low quality offers the hint
  model->setQualityNudgeVisible(false);
  model->setCustomQuality(250);
  EXPECT_EQ(model->customQuality(), 100);
  // The hint was switched off above, so seeing it after this call would mean it had been offered a
  // second time.
  model->setCustomQuality(40);
  EXPECT_FALSE(model->qualityNudgeVisible());  // once per process
  EXPECT_EQ(model->qualityMode(), KVQualityMode::smart());

  model->setCustomTargetBytes(5000);
  EXPECT_EQ(model->customTargetBytes(), 10240u);
  // 200 << 20 is 209715200 bytes, twice the upper limit.
  model->setCustomTargetBytes(200ull << 20);
  EXPECT_EQ(model->customTargetBytes(), 104857600u);
  EXPECT_EQ(model->qualityMode(), KVQualityMode::smart());

  model->selectCustomMode();
  EXPECT_EQ(model->qualityMode(), KVQualityMode::custom(40));
  model->setCustomQuality(80);
  EXPECT_EQ(model->qualityMode(), KVQualityMode::custom(80));
  // Kept but not in use, as the control is still quality; the switch to size below picks up these
  // 307200 bytes.
  model->setCustomTargetBytes(300 * 1024);
  EXPECT_EQ(model->qualityMode(), KVQualityMode::custom(80));  // the quality choice is active

  model->setCustomMode(KVCustomControlMode::size);
  EXPECT_EQ(model->qualityMode(), KVQualityMode::targetSize(300 * 1024));
  EXPECT_EQ(model->customValueLabel(), "≤300 KB");
  // Labels count in steps of 1024, so 1572864 bytes read as 1.5 MB.
  model->setCustomTargetBytes(1536 * 1024);
  EXPECT_EQ(model->qualityMode(), KVQualityMode::targetSize(1536 * 1024));
  EXPECT_EQ(model->customValueLabel(), "≤1.5 MB");
  EXPECT_EQ(model->customQualityModeValue(), KVQualityMode::targetSize(1536 * 1024));
}

// A finished task with a result made by hand.
struct Finished {
  const char* name;
  KVQualityMode mode;
  std::uint64_t input, output;
  std::optional<double> score;
  KVConcreteFormat format = KVConcreteFormat::png;
  bool heic = false;
};

// The tasks are children of owner: the returned pointers stay valid until it goes, and the caller
// deletes nothing.
std::vector<KVFileTask*> makeTasks(const std::vector<Finished>& rows, QObject* owner) {
  std::vector<KVFileTask*> tasks;
  for (const auto& row : rows) {
    auto* t = new KVFileTask(QUrl::fromLocalFile(QStringLiteral("/in/%1").arg(row.name)), row.name, row.input, owner);
    KVTaskResult r;
    r.inputSize = row.input;
    r.outputSize = row.output;
    r.perceptualScore = row.score;
    r.outputFormat = row.format;
    r.outputIsHeicPassthrough = row.heic;
    t->setResult(r);
    // The row's mode is recorded here alone, so the dashboard has to tell custom from target-size
    // tasks by it.
    t->appliedOptions = KVCompressOptions{row.mode, KVOutputFormat::keep};
    t->setStatus(KVTaskStatus::done);
    tasks.push_back(t);
  }
  return tasks;
}

TEST(WorkspaceFigures, DashboardCountsCustomAndTargetSizeResults) {
  QObject owner;
  const auto T = KVQualityMode::targetSize(1000);
  const auto C = KVQualityMode::custom(60);
  auto tasks = makeTasks(
      {
          {"a.png", C, 1000, 500, 91.4},
          {"b.png", C, 1000, 700, 90.6},  // rounds to 91 too: a tie, a.png stays the lowest
          {"c.png", C, 1000, 900, std::nullopt},
          {"d.png", T, 4000, 1000, std::nullopt},  // exactly the target: a hit
          {"e.png", T, 4000, 1001, std::nullopt},  // a miss
          {"f.png", T, 4000, 2000, std::nullopt},  // a later miss
          {"g.gif", T, 4000, 3000, std::nullopt, KVConcreteFormat::gif},
          {"h.heic", T, 4000, 3000, std::nullopt, KVConcreteFormat::jpeg, true},
          {"i.png", KVQualityMode::smart(), 1000, 10, 99.0},
      },
      &owner);
  auto* queued = new KVFileTask(QUrl::fromLocalFile("/in/q.png"), "q.png", 1000, &owner);
  tasks.push_back(queued);

  const auto d = KVCustomBatchDashboard::of(tasks);
  // Rows a, b, c and d, e, f. The gif, the HEIC passthrough, the smart row and the queued task add
  // neither to this count nor to the byte sums.
  EXPECT_EQ(d.doneCount, 6);
  EXPECT_EQ(d.inputBytes, 15000u);
  EXPECT_EQ(d.outputBytes, 6101u);
  EXPECT_EQ(d.scoredCount, 2);
  // 91.4 + 90.6; c.png has no score and is left out of the average rather than counted as 0.
  EXPECT_DOUBLE_EQ(d.scoreSum, 182.0);
  EXPECT_EQ(d.minScore, 91);
  EXPECT_EQ(d.minScoreTaskID, tasks[0]->id);
  // d, e and f. The gif and the HEIC passthrough are over the target as well, but they land in
  // naCount and are no misses.
  EXPECT_EQ(d.applicableCount, 3);
  EXPECT_EQ(d.hitCount, 1);
  EXPECT_EQ(d.missCount, 2);
  EXPECT_EQ(d.firstMissTaskID, tasks[4]->id);
  EXPECT_EQ(d.naCount, 2);
  EXPECT_EQ(d.averageScore(), 91);
  EXPECT_EQ(d.savedPercent(), 59);  // 1 - 6101/15000 = 59.3%

  // With no input there is nothing to divide by: the saving is 0, while the average is absent.
  const KVCustomBatchDashboard empty;
  EXPECT_EQ(empty.savedPercent(), 0);
  EXPECT_FALSE(empty.averageScore().has_value());
  // Larger outputs give a negative saving.
  EXPECT_EQ(KVCustomBatchDashboard::of(makeTasks({{"x.png", C, 100, 150, std::nullopt}}, &owner)).savedPercent(), -50);
}

TEST(WorkspaceFigures, SummaryCountsByStatusAndSumsTheFinished) {
  QObject owner;
  auto tasks = makeTasks({{"a.png", KVQualityMode::smart(), 1000, 400, std::nullopt},
                          {"b.png", KVQualityMode::smart(), 1000, 1200, std::nullopt}},
                         &owner);
  auto* failed = new KVFileTask(QUrl::fromLocalFile("/in/f.png"), "f.png", 50, &owner);
  failed->setStatus(KVTaskStatus::failed);
  auto* blocked = new KVFileTask(QUrl::fromLocalFile("/in/g.png"), "g.png", 50, &owner);
  blocked->setStatus(KVTaskStatus::guardBlocked);
  auto* compressing = new KVFileTask(QUrl::fromLocalFile("/in/c.png"), "c.png", 50, &owner);
  compressing->setStatus(KVTaskStatus::compressing);
  auto* noResult = new KVFileTask(QUrl::fromLocalFile("/in/n.png"), "n.png", 300, &owner);
  // Done but without a result, so its 300 input bytes count as output too, as if nothing had been
  // saved.
  noResult->setStatus(KVTaskStatus::done);
  // Counted nowhere below, although no status is set on it, while q.png, left alone in the same
  // way, counts as pending.
  auto* rejected = new KVFileTask(QUrl::fromLocalFile("/in/r.psd"), "r.psd", 50, &owner);
  tasks.insert(tasks.end(), {failed, blocked, compressing, noResult, rejected,
                             new KVFileTask(QUrl::fromLocalFile("/in/q.png"), "q.png", 5, &owner)});

  const KVWorkspaceSummary s(tasks);
  EXPECT_EQ(s.pendingCount, 2);
  EXPECT_EQ(s.doneCount, 3);
  EXPECT_EQ(s.failedCount, 1);
  EXPECT_EQ(s.guardBlockedCount, 1);
  EXPECT_EQ(s.totalCount, 7);
  // 1000 + 1000 + 300; tasks that are not done add nothing. The output is 400 + 1200 + 300 = 1900,
  // and 1 - 1900/2300 gives 17%.
  EXPECT_EQ(s.totalInputBytes, 2300u);
  EXPECT_EQ(s.totalOutputBytes, 1900u);
  EXPECT_EQ(s.savedPercent(), 17);

  const KVWorkspaceSummary onlyRejected(std::vector<KVFileTask*>{rejected});
  EXPECT_EQ(onlyRejected.totalCount, 0);
  EXPECT_EQ(onlyRejected.savedPercent(), 0);
  // Outputs larger in total save nothing, never a negative share.
  EXPECT_EQ(KVWorkspaceSummary(std::vector<KVFileTask*>{tasks[1]}).savedPercent(), 0);
}

}  // namespace
}  // namespace kelvane
