/*
 * Checks what the capsule shows for a model in each of its states: running, finished with or
 * without issues, and finished empty. Each test drives a KVCapsuleViewModel and reads the texts,
 * symbol, ring and buttons back from a CapsuleProgressView built on it, mostly without showing the
 * view. Model time comes from a virtual clock that the test advances, while the view's ring
 * catches up in real time through the event loop. Expected texts are built with localizedString,
 * so the checks do not depend on the language.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "../../../ui/tests/ui_testing.h"
#include "capsule_progress_view.h"
#include "desktop_testing.h"
#include "l10n.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using l10n::localizedString;

// Builds a finished task whose savings come from the done files alone, as the other two kinds have
// equal input and output. A done file saves 4096 - 1024 = 3072 bytes, so two of them save 6144,
// the "6.0 KB" expected below.
KVArchivedTask taskWith(int done, int skipped, int failed) {
  KVArchivedTask task;
  const auto add = [&](KVArchivedFileStatus status, int n, std::uint64_t in, std::uint64_t out) {
    for (int i = 0; i < n; ++i) {
      task.files.push_back({"/p/x.png", std::nullopt, in, out, status, std::nullopt, std::nullopt, std::nullopt});
      task.totalInput += in;
      task.totalOutput += out;
    }
  };
  add(KVArchivedFileStatus::done, done, 4096, 1024);
  add(KVArchivedFileStatus::skipped, skipped, 100, 100);
  add(KVArchivedFileStatus::failed, failed, 100, 100);
  return task;
}

class CapsuleView : public ::testing::Test {
 protected:
  void SetUp() override { test::programHome(); }
  std::shared_ptr<KVCapsuleViewModel> model(const QString& name) {
    return std::make_shared<KVCapsuleViewModel>(name, clock);
  }
  // Handed to the models and advanced by the tests. As a fixture member it outlives the models and
  // views made inside a test.
  VirtualClock clock{WallTime{} + 1000h};
};

TEST_F(CapsuleView, ARunningOneFileTaskCreepsWithACountOfZeroOfOne) {
  auto m = model("a.png");
  m->start(1);
  CapsuleProgressView view(m);
  view.resize(view.sizeHint());
  EXPECT_EQ(view.sizeHint().width(), 396);
  EXPECT_EQ(view.cardRect().width(), 360);
  EXPECT_TRUE(view.statusSymbol().isEmpty());
  EXPECT_EQ(view.titleText(), localizedString("desktop.capsule.compressing", {"a.png"}));
  EXPECT_EQ(view.secondLineText(), "0/1");
  // Nothing done yet: still a sliver of arc and of bar.
  EXPECT_DOUBLE_EQ(view.ringFraction(), 0.02);
  EXPECT_DOUBLE_EQ(view.bar()->fillWidth(), 4.0);
  EXPECT_FALSE(view.viewRecordButton()->isVisibleTo(&view));
  clock.advance(1s);
  // The ring moves towards the model's value in real time, while the model stands still because
  // its clock is virtual. That is why the two can be compared for exact equality.
  EXPECT_TRUE(test::waitUntil([&] { return view.ringFraction() == m->progress(); }, 2000));
  EXPECT_GT(view.ringFraction(), 0.4);
  // The count alone fills the ring; finish() has not been called, so the capsule still has its
  // running look.
  m->setDone(1);
  EXPECT_TRUE(test::waitUntil([&] { return view.ringFraction() == 1.0; }, 2000));
  EXPECT_EQ(view.secondLineText(), "1/1");
}

TEST_F(CapsuleView, FinishedLooksShowTheirSymbolTitleSummaryAndButtons) {
  const QString saved = localizedString("desktop.capsule.savedSummary", {"6.0 KB"});
  const QString dot = QStringLiteral(" \u00B7 ");
  struct Case {
    const char* name;
    int done, skipped, failed;
    bool empty;
    QString symbol, title, second;
    bool record;
  };
  // The record button is expected as soon as a file was skipped or failed. The title counts done
  // files only, so "issues" says 2 although five files ran, and parts of the summary with a count
  // of zero are left out.
  const Case cases[] = {
      {"issues", 2, 2, 1, false, "exclamationmark.triangle.fill", localizedString("desktop.capsule.doneN", {"2", "t"}),
       saved + dot + localizedString("desktop.capsule.skippedN", {"2"}) + dot +
           localizedString("desktop.capsule.failedN", {"1"}),
       true},
      {"failed only", 0, 0, 1, false, "exclamationmark.triangle.fill",
       localizedString("desktop.capsule.doneN", {"0", "t"}),
       localizedString("desktop.capsule.savedSummary", {"0 B"}) + dot +
           localizedString("desktop.capsule.failedN", {"1"}),
       true},
      {"clean", 2, 0, 0, false, "checkmark.circle.fill", localizedString("desktop.capsule.doneAll", {"t"}), saved,
       false},
      {"empty", 0, 0, 0, true, "info.circle.fill", localizedString("desktop.capsule.noImages"), "t", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = model("t");
    m->start(c.done + c.skipped + c.failed);
    CapsuleProgressView view(m);
    // Taken before the model finishes, because the view follows the model and its size hint
    // changes with it.
    const int runningHeight = view.sizeHint().height();
    if (c.empty) {
      m->finishEmpty();
    } else {
      m->finish(taskWith(c.done, c.skipped, c.failed));
    }
    EXPECT_EQ(view.statusSymbol(), c.symbol);
    EXPECT_EQ(view.titleText(), c.title);
    EXPECT_EQ(view.secondLineText(), c.second);
    // The view is never shown here, so isVisible() would be false for all its children;
    // isVisibleTo() tells whether they would appear along with it.
    EXPECT_EQ(view.viewRecordButton()->isVisibleTo(&view), c.record);
    EXPECT_TRUE(view.closeButton()->isVisibleTo(&view));
    EXPECT_FALSE(view.bar()->isVisibleTo(&view));
    // The bar is gone by now, yet the capsule may shrink by no more than 4 pixels.
    EXPECT_GE(view.sizeHint().height(), runningHeight - 4);
  }
}

TEST_F(CapsuleView, ButtonsCallTheModelsActionsInOrderWithoutTakingFocus) {
  auto m = model("t");
  m->start(2);
  // One skipped file is enough to bring up the record button pressed below.
  m->finish(taskWith(1, 1, 0));
  CapsuleProgressView view(m);
  view.resize(view.sizeHint());
  view.show();
  std::vector<std::string> calls;
  // Set after the view was built, so the view has to look the actions up at the time of the click.
  m->onViewRecord = [&] { calls.push_back("view"); };
  m->onClose = [&] { calls.push_back("close"); };
  QTest::mouseClick(view.viewRecordButton(), Qt::LeftButton);
  QTest::mouseClick(view.closeButton(), Qt::LeftButton);
  // Two clicks give three calls: the record button calls "view" and then "close", and the close
  // button adds the last "close".
  EXPECT_EQ(calls, (std::vector<std::string>{"view", "close", "close"}));
  EXPECT_EQ(view.closeButton()->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(view.closeButton()->toolTip(), localizedString("desktop.common.close"));
  // Unset actions are skipped.
  m->onViewRecord = nullptr;
  m->onClose = nullptr;
  // Nothing to compare afterwards: the test passes if the click calls no empty action.
  QTest::mouseClick(view.viewRecordButton(), Qt::LeftButton);
}

TEST_F(CapsuleView, LongNamesStayOnOneLineCutInTheMiddleWhileTheSummaryWraps) {
  // 94 characters, far too long for the title line, with a recognisable start and end to look for
  // around the ellipsis (U+2026).
  const QString name = "Begin-" + QString(80, QLatin1Char('m')) + "-End.png";
  auto running = model(name);
  running->start(3);
  CapsuleProgressView runningView(running);
  const QString title = runningView.titleText();
  EXPECT_TRUE(title.contains(QChar(0x2026)));
  EXPECT_TRUE(title.endsWith("-End.png"));
  // Compares the first four characters of the translated title, which must survive the cut
  // whatever the language puts there.
  EXPECT_TRUE(title.contains(localizedString("desktop.capsule.compressing", {"Begin"}).left(4)));

  auto empty = model(name);
  // With no images found the name moves to the second line, where it is cut in the middle as well.
  empty->finishEmpty();
  CapsuleProgressView emptyView(empty);
  EXPECT_TRUE(emptyView.secondLineText().startsWith("Begin-"));
  EXPECT_TRUE(emptyView.secondLineText().endsWith("-End.png"));
  EXPECT_TRUE(emptyView.secondLineText().contains(QChar(0x2026)));

  auto many = model("t");
  many->start(1000);
  CapsuleProgressView manyView(many);
  // The height with the short running count on the second line, as the measure for the wrapped
  // summary.
  const int oneLine = manyView.sizeHint().height();
  many->finish(taskWith(400, 300, 300));
  EXPECT_GT(manyView.sizeHint().height(), oneLine) << "the three-part summary wraps onto a second line";
}

}  // namespace
}  // namespace kelvane
