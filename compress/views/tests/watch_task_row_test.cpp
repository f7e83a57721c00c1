// A watched folder's row and status capsule, read as a user sees them: stripe, texts, tooltips,
// counters or progress, and which controls are offered.
#include <QLabel>
#include <QTest>

#include "l10n.h"
#include "watch_pulse_dot.h"
#include "watch_task_row.h"
#include "watch_views_testing.h"

namespace kelvane {
namespace {

using l10n::localizedString;

// A task with fixed counters. 1536 bytes is 1.5 KB at 1024 to the KB, and the last activity stays
// unset, which the row shows as a dash.
KVWatchTask taskWith(KVWatchStatus status, bool enabled) {
  KVWatchTask t;
  t.id = "T";
  t.directoryPath = "/home/user/Pictures/Shots";
  t.displayName = "Shots";
  t.enabled = enabled;
  t.processedCount = 12;
  t.savedBytes = 1536;
  t.status = std::move(status);
  return t;
}

class WatchTaskRowTest : public ::testing::Test {
 protected:
  // A watcher of the fixture's own, pinned to light so that stripe colours can be compared
  // exactly. Rows get it as a plain pointer and are locals of the tests, so it outlives them.
  std::unique_ptr<ui::ThemeWatcher> theme = test::pinnedTheme(ui::ColorScheme::light);
  int toggles = 0, runs = 0, retries = 0, deletes = 0;
  // The order is toggle, run now, retry, delete. The lambdas write to this fixture's counters, so
  // they must not be used after it.
  WatchTaskRow::Callbacks callbacks() {
    return {[this] { ++toggles; }, [this] { ++runs; }, [this] { ++retries; }, [this] { ++deletes; }};
  }
};

TEST_F(WatchTaskRowTest, EachStatusShowsItsStripeLineCapsuleAndControls) {
  QColor grey("#7C8AA0");
  // The paused stripe is the grey at half opacity, so the alpha is part of the comparison.
  grey.setAlphaF(0.5f);
  struct Case {
    const char* what;
    KVWatchStatus status;
    bool enabled;
    QColor stripe;
    QString line, tip, badge, switchTip;
    // Set for the error case alone. It also decides the badge's tooltip and whether "run now" is
    // there.
    bool retry;
  } cases[] = {
      {"paused", KVWatchStatus::paused(), false, grey, "/home/user/Pictures/Shots", "/home/user/Pictures/Shots",
       localizedString("desktop.watch.badgePaused"), localizedString("desktop.watch.enableHelp"), false},
      {"listening", KVWatchStatus::listening(), true, QColor("#2767D6"), "/home/user/Pictures/Shots",
       "/home/user/Pictures/Shots", localizedString("desktop.watch.badgeWatching"),
       localizedString("desktop.watch.pauseHelp"), false},
      {"error", KVWatchStatus::error("文件夹不见了"), true, QColor("#D92D20"), "文件夹不见了",
       "文件夹不见了\n/home/user/Pictures/Shots", localizedString("desktop.watch.badgeError"),
       localizedString("desktop.watch.pauseHelp"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WatchTaskRow row(taskWith(c.status, c.enabled), std::nullopt, callbacks(), theme.get());
    row.resize(1000, row.height());
    row.show();
    // The row itself is 72 high; its margins come on top and are taken off before comparing.
    EXPECT_EQ(row.height() - row.contentsMargins().top() - row.contentsMargins().bottom(), 72);
    EXPECT_EQ(row.stripeColor(), c.stripe);
    EXPECT_EQ(row.secondLineText(), c.line);
    // In the error case the message takes the folder's place in the second line, so the tooltip
    // carries both, with the path below the message.
    EXPECT_EQ(row.secondLineToolTip(), c.tip);
    ASSERT_NE(row.badge(), nullptr);
    EXPECT_EQ(row.badge()->labelText(), c.badge);
    EXPECT_EQ(row.badge()->pulseDot() != nullptr, c.status.kind == KVWatchStatus::Kind::listening);
    EXPECT_EQ(row.badge()->toolTip(), c.retry ? c.status.message : QString());
    EXPECT_EQ(row.enableSwitch()->isChecked(), c.enabled);
    EXPECT_EQ(row.enableSwitch()->toolTip(), c.switchTip);
    EXPECT_EQ(row.retryButton() != nullptr, c.retry);
    // Retry and run now exclude each other: a folder in error offers the first, the others the
    // second.
    EXPECT_EQ(row.runNowButton() != nullptr, !c.retry);
    if (row.runNowButton()) {
      EXPECT_TRUE(row.runNowButton()->isEnabled());
    }
    // No progress was passed in, so there is no bar at all, not an empty one.
    EXPECT_EQ(row.progressBar(), nullptr);
  }
}

// The row has the listening status throughout; passing a Progress is what turns badge and counters
// into a bar.
TEST_F(WatchTaskRowTest, AScanShowsItsProgressInPlaceOfCountersAndDisablesRunNow) {
  struct Case {
    int processed, total;
    QString text;
    double bar;
  } cases[] = {
      {0, 0, localizedString("desktop.watch.scanning"), 0.0},
      {3, 10, localizedString("desktop.watch.runningProgress", {"3", "10"}), 0.3},
      {10, 10, localizedString("desktop.watch.runningProgress", {"10", "10"}), 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    // With a total of 0 nothing has been counted yet: the text says just that a scan runs, and the
    // bar stays at 0.0 and is not the result of 0 / 0. 3 of 10 gives 0.3.
    WatchTaskRow row(taskWith(KVWatchStatus::listening(), true), WatchTaskRow::Progress{c.processed, c.total},
                     callbacks(), theme.get());
    ASSERT_NE(row.progressBar(), nullptr);
    EXPECT_EQ(row.progressLabel()->text(), c.text);
    EXPECT_DOUBLE_EQ(row.progressBar()->value(), c.bar);
    EXPECT_EQ(row.badge(), nullptr);
    EXPECT_TRUE(row.counterValues().isEmpty());
    ASSERT_NE(row.runNowButton(), nullptr);
    // Unlike in the error case the button stays in place and is merely disabled.
    EXPECT_FALSE(row.runNowButton()->isEnabled());
    EXPECT_EQ(row.stripeColor(), QColor("#2767D6")) << "the stripe follows the status only";
  }
  // Of the arguments 3 and 10 just the first has the digit 3, so a count of one shows that it was
  // filled in once.
  EXPECT_EQ(localizedString("desktop.watch.runningProgress", {"3", "10"}).count("3"), 1);
}

TEST_F(WatchTaskRowTest, CountersShowCountSavedBytesAndDate) {
  KVWatchTask t = taskWith(KVWatchStatus::listening(), true);
  // Large enough to show that the count is written without a thousands separator.
  t.processedCount = 12345;
  WatchTaskRow row(t, std::nullopt, callbacks(), theme.get());
  EXPECT_EQ(row.counterValues(), (QStringList{"12345", "1.5 KB", "—"}));
  t.savedBytes = 0;
  // Built in local time, like the text expected below, so the result does not depend on the
  // machine's time zone.
  const QDateTime when(QDate(2026, 3, 1), QTime(14, 5));
  t.lastActivityAt = WallTime(std::chrono::milliseconds(when.toMSecsSinceEpoch()));
  // The same row takes the changed task, so this also covers updating a row that is already built.
  row.setInputs(t, std::nullopt);
  EXPECT_EQ(row.counterValues(), (QStringList{"12345", "0 B", "2026-03-01 14:05"}));
}

// Clicks real controls in three states of one row. Buttons are fetched again after each
// setInputs(), since the status decides which of them exist.
TEST_F(WatchTaskRowTest, EachControlCallsItsCallbackOnceAndDeleteAsksNothing) {
  WatchTaskRow row(taskWith(KVWatchStatus::listening(), true), std::nullopt, callbacks(), theme.get());
  row.resize(1000, row.height());
  row.show();
  QTest::mouseClick(row.enableSwitch(), Qt::LeftButton);
  EXPECT_EQ(toggles, 1);
  EXPECT_TRUE(row.enableSwitch()->isChecked()) << "the switch shows what the task says until it changes";
  QTest::mouseClick(row.runNowButton(), Qt::LeftButton);
  EXPECT_EQ(runs, 1);
  QTest::mouseClick(row.deleteButton(), Qt::LeftButton);
  EXPECT_EQ(deletes, 1);
  // The click on delete has returned and no modal window is open, so any question to the user is
  // left to the callback.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // A listening row has no retry button, so the status has to change before it can be clicked.
  row.setInputs(taskWith(KVWatchStatus::error("x"), true), std::nullopt);
  QTest::mouseClick(row.retryButton(), Qt::LeftButton);
  EXPECT_EQ(retries, 1);
  row.setInputs(taskWith(KVWatchStatus::listening(), true), WatchTaskRow::Progress{1, 2});
  QTest::mouseClick(row.runNowButton(), Qt::LeftButton);
  EXPECT_EQ(runs, 1) << "disabled while a scan runs";
  // One call for each of the three, so no control has set off another's callback.
  EXPECT_EQ(toggles + deletes + retries, 3);
}

}  // namespace
}  // namespace kelvane
