/*
 * Takes the progress model of one task through its runs on a virtual clock, so values that depend
 * on time can be checked exactly. A run goes from start with a file count, through setDone, to
 * finish with the task's record or to finishEmpty. With no file or one file the progress creeps
 * forward on a timer; with several it is the share of files done.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "capsule_view_model.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using Phase = KVCapsuleViewModel::Phase;

// The path is the same for every file and the optional fields stay empty; the tests vary status
// and sizes only.
KVArchivedFile file(KVArchivedFileStatus status, std::uint64_t in, std::uint64_t out) {
  return {"/p/x.png", std::nullopt, in, out, status, std::nullopt, std::nullopt, std::nullopt};
}

// The totals cover all files whatever their status, and they are summed before the vector is moved
// into the task.
KVArchivedTask taskOf(std::vector<KVArchivedFile> files) {
  KVArchivedTask task;
  task.id = "t";
  for (const auto& f : files) {
    task.totalInput += f.inputSize;
    task.totalOutput += f.outputSize;
  }
  task.files = std::move(files);
  return task;
}

// The clock is declared before the model, so it outlives it and the model can still cancel its
// timer when destroyed.
class CapsuleModel : public ::testing::Test {
 protected:
  VirtualClock clock{WallTime{} + 1000h};
  KVCapsuleViewModel model{"photos", clock};
};

// Every 110 ms the creep closes 8% of the gap to 0.9. The first step gives 0.9 * 0.08 = 0.072, and
// ten steps give 0.9 * (1 - 0.92^10), about 0.509.
TEST_F(CapsuleModel, OneFileCreepsTowardsButNeverReaches90Percent) {
  model.start(1);
  EXPECT_DOUBLE_EQ(model.progress(), 0.0);
  clock.advance(110ms);
  EXPECT_NEAR(model.progress(), 0.072, 1e-12);
  clock.advance(110ms * 9);
  EXPECT_NEAR(model.creep(), 0.9 * (1 - std::pow(0.92, 10)), 1e-12);
  // About 545 more steps leave a gap smaller than a double can show near 0.9, so the strict
  // comparison covers rounding as well.
  clock.advance(60s);
  EXPECT_LT(model.progress(), 0.9);
  EXPECT_GT(model.progress(), 0.89);
  model.setDone(1);
  EXPECT_DOUBLE_EQ(model.progress(), 1.0);
}

TEST_F(CapsuleModel, NoFileCreepsTooAndSeveralFilesCountWithoutCreep) {
  model.start(0);
  clock.advance(110ms);
  EXPECT_NEAR(model.progress(), 0.072, 1e-12);

  KVCapsuleViewModel five("five", clock);
  five.start(5);
  // With five files no timer runs: two seconds change nothing, and two files done give 2/5 = 0.4.
  EXPECT_FALSE(five.creepRunning());
  clock.advance(2s);
  EXPECT_DOUBLE_EQ(five.progress(), 0.0);
  five.setDone(2);
  EXPECT_DOUBLE_EQ(five.progress(), 0.4);
  five.setDone(5);
  EXPECT_DOUBLE_EQ(five.progress(), 1.0);
}

TEST_F(CapsuleModel, FinishTakesTheRecordsCountsAndDecidesAutoDismiss) {
  struct Case {
    const char* name;
    std::vector<KVArchivedFile> files;
    int done, skipped, failed;
    std::uint64_t saved;
    bool issues, autoDismiss;
  };
  // The saving comes from the totals and stops at 0: the first row has 30 bytes in and 35 out, so
  // the 5 bytes won by its second file do not show. A task without files has no issues, yet is not
  // dismissed by itself.
  const Case cases[] = {
      {"clean but larger",
       {file(KVArchivedFileStatus::done, 10, 20), file(KVArchivedFileStatus::done, 10, 5),
        file(KVArchivedFileStatus::done, 10, 10)},
       3,
       0,
       0,
       0,
       false,
       true},
      {"one skipped",
       {file(KVArchivedFileStatus::done, 100, 40), file(KVArchivedFileStatus::skipped, 50, 50)},
       1,
       1,
       0,
       60,
       true,
       false},
      {"one failed", {file(KVArchivedFileStatus::failed, 7, 7)}, 0, 0, 1, 0, true, false},
      {"no files", {}, 0, 0, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KVCapsuleViewModel m("task", clock);
    m.start(static_cast<int>(c.files.size()));
    // setDone is not called before this, so the counts checked below can only come from the
    // record.
    m.finish(taskOf(c.files));
    EXPECT_EQ(m.phase(), Phase::finished);
    EXPECT_EQ(m.total(), static_cast<int>(c.files.size()));
    EXPECT_EQ(m.done(), c.done);
    EXPECT_EQ(m.skippedCount(), c.skipped);
    EXPECT_EQ(m.failedCount(), c.failed);
    EXPECT_EQ(m.savedBytes(), c.saved);
    EXPECT_EQ(m.hasIssues(), c.issues);
    EXPECT_EQ(m.shouldAutoDismiss(), c.autoDismiss);
    EXPECT_FALSE(m.emptyNotice());
    EXPECT_FALSE(m.creepRunning());
  }
}

TEST_F(CapsuleModel, FinishEmptyOnAFreshModelReportsNothingToDo) {
  int changes = 0;
  QObject::connect(&model, &KVCapsuleViewModel::changed, [&] { ++changes; });
  model.finishEmpty();
  EXPECT_EQ(model.phase(), Phase::finished);
  EXPECT_TRUE(model.emptyNotice());
  EXPECT_FALSE(model.shouldAutoDismiss());
  EXPECT_FALSE(model.hasIssues());
  EXPECT_EQ(model.total(), 0);
  EXPECT_EQ(model.done(), 0);
  EXPECT_EQ(model.savedBytes(), 0u);
  // Several properties change, but the signal is sent once.
  EXPECT_EQ(changes, 1);
}

TEST_F(CapsuleModel, FinishingStopsTheCreepWhereItStood) {
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "finishEmpty" : "finish");
    KVCapsuleViewModel m("one", clock);
    m.start(1);
    // Nine steps of 110 ms.
    clock.advance(990ms);
    const double stood = m.creep();
    EXPECT_NEAR(stood, 0.9 * (1 - std::pow(0.92, 9)), 1e-12);
    if (empty) {
      m.finishEmpty();
    } else {
      m.finish(taskOf({file(KVArchivedFileStatus::done, 10, 5)}));
    }
    EXPECT_EQ(clock.pendingCount(), 0u);
    clock.advance(5s);
    EXPECT_DOUBLE_EQ(m.creep(), stood);
  }
}

TEST_F(CapsuleModel, AReleasedModelLeavesNoCreepBehind) {
  {
    KVCapsuleViewModel m("gone", clock);
    m.start(1);
    EXPECT_EQ(clock.pendingCount(), 1u);
  }
  EXPECT_EQ(clock.pendingCount(), 0u);
  // A timer left behind would fire here and call into the destroyed model.
  clock.advance(1s);
}

}  // namespace
}  // namespace kelvane
