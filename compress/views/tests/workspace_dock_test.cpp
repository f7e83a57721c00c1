// The workspace dock over real tasks put into the states of each case: its status lines, badges,
// setting chip, buttons, the locate chips and the save panel.
#include <QDir>

#include "badges.h"
#include "buttons.h"
#include "formatters.h"
#include "l10n.h"
#include "score_badges.h"
#include "workspace_dock.h"
#include "workspace_views_testing.h"

namespace kelvane {
namespace {

using l10n::localizedString;
using test::TaskState;
using S = KVTaskStatus;
using K = KVQualityMode;

QString zh(const char* key, const QStringList& args = {}) {
  return args.isEmpty() ? localizedString(QString::fromLatin1(key)) : localizedString(QString::fromLatin1(key), args);
}

// Puts real tasks into chosen states and reads the dock's texts and buttons. The two callbacks the
// dock needs are replaced by recorders, so no file dialog opens.
class Dock : public test::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    makeModel();
  }
  void TearDown() override {
    // The dock was built on the model, so it is destroyed before the base cleans up.
    dock.reset();
    PageTest::TearDown();
  }
  void makeDock() {
    dock = std::make_unique<WorkspaceDock>(
        *model, [this](int count, const QUrl& folder) { toasts.emplace_back(count, folder); },
        [this](QWidget*, const QUrl& start) {
          starts.push_back(start);
          return chosen;
        });
    dock->resize(1100, dock->sizeHint().height());
  }
  // Call this before setStates(): a settled change of mode can queue tasks again and would
  // overwrite states given earlier.
  void customMode(const KVQualityMode& mode) {
    if (mode.kind == K::Kind::targetSize) {
      model->setCustomMode(KVCustomControlMode::size);
      model->setCustomTargetBytes(mode.targetBytes);
    } else {
      model->setCustomMode(KVCustomControlMode::quality);
    }
    model->setQualityMode(mode);
    settle();
  }

  std::unique_ptr<WorkspaceDock> dock;
  // The answer of the folder chooser; nullopt stands for a cancelled dialog.
  std::optional<QUrl> chosen;
  std::vector<QUrl> starts;
  std::vector<std::pair<int, QUrl>> toasts;
};

TEST_F(Dock, PresetModes) {
  addPictures(3);
  makeDock();
  struct Case {
    const char* what;
    std::vector<TaskState> states;
    QString first;
  };
  // Two of these make 1,000,000 bytes in and 400,000 out: 600,000 saved, 60%. The failed task
  // beside them adds nothing to either sum.
  const TaskState done{.input = 500'000, .output = 200'000};
  // The last case grows from 100 to 300 bytes and expects 0 saved and 0%, not negative numbers.
  const std::vector<Case> cases = {
      {"one compressing, two queued",
       {{.status = S::compressing}, {.status = S::queued}, {.status = S::queued}},
       zh("desktop.workspace.compressingProgress", {"0", "3"})},
      {"all done: 1,000,000 in, 400,000 out",
       {done, done, {.status = S::failed}},
       zh("desktop.workspace.savedPrefix") + ui::formatByteCount(600'000) + zh("desktop.workspace.savedPct", {"60"})},
      {"outputs larger than inputs",
       {{.input = 100, .output = 300}, {.status = S::failed}, {.status = S::failed}},
       zh("desktop.workspace.savedPrefix") + ui::formatByteCount(0) + zh("desktop.workspace.savedPct", {"0"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The dock is made once and has to follow the tasks from case to case.
    setStates(c.states);
    EXPECT_EQ(dock->firstLineText(), c.first);
    EXPECT_TRUE(dock->secondLineText().isEmpty());
    EXPECT_NE(dock->clearAllButton(), nullptr);
  }
  // Belongs to the last case of the loop, with its two failed tasks.
  EXPECT_EQ(dock->badgeTexts(), QStringList{zh("desktop.workspace.failedBadge", {"2"})});
  EXPECT_EQ(dock->settingChipLabel(), zh("desktop.quality.dockChipQualityLabel"));
  EXPECT_EQ(dock->settingChipValue(), zh("desktop.output.qSmart"));
  model->setQualityMode(K::extreme());
  settle();
  EXPECT_EQ(dock->settingChipValue(), zh("desktop.output.qExtreme"));
  // Blocked under the current mode, so the settled change does not queue them again.
  const TaskState blocked{.status = S::guardBlocked, .mode = K::extreme()};
  setStates({blocked, {.status = S::failed}, blocked});
  // Failures come before blocked results, whatever the order of the tasks.
  EXPECT_EQ(dock->badgeTexts(),
            (QStringList{zh("desktop.workspace.failedBadge", {"1"}), zh("desktop.workspace.guardedBadge", {"2"})}));
}

// Rejected files do not count as tasks: the dock reads as empty although the model holds two.
TEST_F(Dock, AllRejectedShowsNoTasksWithoutClearAll) {
  addPictures(2);
  setStates({{.status = S::rejected}, {.status = S::rejected}});
  makeDock();
  EXPECT_EQ(dock->firstLineText(), zh("desktop.workspace.noTasks"));
  // The button is absent here, not just disabled.
  EXPECT_EQ(dock->clearAllButton(), nullptr);
  EXPECT_TRUE(dock->saveButton()->inputs().disabled);
}

// A minimum of 88 raises no alert and 87 does, the same border as between the good and fair
// grades.
TEST_F(Dock, CustomQualitySummaryAndTheMinimumChip) {
  addPictures(2);
  makeDock();
  customMode(K::custom(80));
  const TaskState s93{.mode = K::custom(80), .input = 1000, .output = 500, .score = 93.0, .quality = 80};
  TaskState s88 = s93;
  s88.score = 88.0;
  setStates({s93, s88});
  // The mean of 93 and 88 is 90.5, shown as 91; the second number is the lowest score.
  EXPECT_EQ(dock->secondLineText(), zh("desktop.quality.sumQuality", {"91", "88"}));
  EXPECT_EQ(dock->alertChip(), nullptr);
  // Two tasks of 1000 bytes in and 500 out: 2000 to 1000, so 50% saved.
  EXPECT_EQ(dock->firstLineText(), zh("desktop.quality.sumBatch", {"2"}) + " · " + ui::formatByteCount(2000) + " → " +
                                       ui::formatByteCount(1000) + zh("desktop.quality.sumSavedPct", {"50"}));

  TaskState s87 = s93;
  s87.score = 87.0;
  setStates({s93, s87});
  ASSERT_NE(dock->alertChip(), nullptr);
  EXPECT_EQ(dock->alertChip()->text(), "87");
  EXPECT_EQ(dock->alertChip()->accessibleName(), zh("desktop.quality.locateMin"));
  dock->alertChip()->click();
  // The chip leads to the task with the lowest score, here the second.
  EXPECT_EQ(model->locateTaskID(), model->tasks()[1]->id);
  EXPECT_EQ(dock->settingChipAccessibleName(), zh("desktop.quality.dockChipQuality", {"80"}));
}

TEST_F(Dock, SizeModeHitsMissesAndNotApplicable) {
  addPictures(3);
  makeDock();
  customMode(K::targetSize(512'000));
  const K size = K::targetSize(512'000);
  EXPECT_EQ(dock->settingChipLabel(), zh("desktop.quality.dockChipSizeLabel"));
  EXPECT_EQ(dock->settingChipValue(), QStringLiteral("≤") + ui::formatCompactByteCount(512'000));
  EXPECT_EQ(dock->settingChipAccessibleName(),
            zh("desktop.quality.dockChipSize", {ui::formatCompactByteCount(512'000)}));

  // Against a limit of 512,000 the first output is a hit and the other two are misses, so 1 of 3
  // and a chip for 2.
  setStates({{.mode = size, .output = 400'000}, {.mode = size, .output = 600'000}, {.mode = size, .output = 700'000}});
  EXPECT_EQ(dock->secondLineText(),
            zh("desktop.quality.sumHitOnly", {"1", "3"}) + " · " + zh("desktop.quality.missCountChip", {"2"}));
  ASSERT_NE(dock->alertChip(), nullptr);
  dock->alertChip()->click();
  // Locating goes to the first miss in list order, not to the largest one.
  EXPECT_EQ(model->locateTaskID(), model->tasks()[1]->id);

  // Only GIF outputs: nothing counts as done, no second line, and the not-applicable badge.
  const TaskState gif{.mode = size, .outputFormat = KVConcreteFormat::gif};
  // A size target does not apply to GIF outputs, so they are neither hits nor misses.
  setStates({gif, gif, gif});
  EXPECT_EQ(dock->firstLineText(), zh("desktop.workspace.batchPending", {"3"}));
  EXPECT_TRUE(dock->secondLineText().isEmpty());
  ASSERT_NE(dock->naBadge(), nullptr);
  EXPECT_EQ(dock->naBadge()->text(), zh("desktop.quality.naCount", {"3"}));
  EXPECT_EQ(dock->naBadge()->toolTip(), zh("desktop.quality.naCountTip"));
}

TEST_F(Dock, RecompressionCountsAndFreezesTheFirstLine) {
  addPictures(4);
  makeDock();
  customMode(K::custom(80));
  const TaskState done{.mode = K::custom(80), .score = 93.0, .quality = 80};
  setStates({done, done, done, done});
  // Kept for comparison: while a recompression runs, the first line must not follow the
  // half-finished sums.
  const QString before = dock->firstLineText();
  // A new quality re-queues all four; the held engine keeps three pending.
  hold = true;
  model->setCustomQuality(60);
  // The change is acted on once the settle delay has passed; the clock is virtual, so it is moved
  // just beyond that.
  clock.advance(WorkspaceViewModel::kSettleDelay + std::chrono::milliseconds(10));
  ASSERT_TRUE(test::waitUntil([this] { return model->isRecompressing() && model->recompressTotal() == 4; }));
  // Set after the recompression has begun, so that its total of 4 stands. One done and three
  // pending reads as 1 of 4.
  setStates({done, {.status = S::compressing}, {.status = S::queued}, {.status = S::queued}});
  EXPECT_EQ(dock->secondLineText(), zh("desktop.quality.recompressing", {"1", "4"}));
  EXPECT_EQ(dock->firstLineText(), before);
  EXPECT_TRUE(dock->saveButton()->inputs().loading);
  EXPECT_EQ(dock->saveButton()->inputs().title, zh("desktop.workspace.compressing"));
  // Lets the held engine calls continue so that the model can finish its work.
  hold = false;
}

TEST_F(Dock, SaveAsksForAFolderAndReportsWhatWasWritten) {
  addPictures(2);
  makeDock();
  EXPECT_FALSE(dock->saveButton()->inputs().disabled);
  // Cancelled: nothing written, no toast.
  dock->saveButton()->click();
  // The chooser was asked, so the missing toast comes from the cancelled choice and not from a
  // click without effect.
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(toasts.empty());
  const QString out = home.at("out");
  QDir().mkpath(out);
  chosen = QUrl::fromLocalFile(out);
  dock->saveButton()->click();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].first, 2);
  EXPECT_EQ(toasts[0].second, *chosen);
  // Counted on disk, so the number in the toast is checked against files that are really there.
  EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 2);
  // The button is read after the model has settled, when the saved state has reached the dock.
  settle();
  EXPECT_TRUE(dock->saveButton()->inputs().disabled);  // everything saved
}

}  // namespace
}  // namespace kelvane
