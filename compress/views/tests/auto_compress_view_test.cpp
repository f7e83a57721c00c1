// The watched-folders page over a real manager (no live watching, fake processing): the empty
// state, adding picked folders with the already-watched notice, deleting, and runs in progress.
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include "auto_compress_view.h"
#include "desktop_testing.h"
#include "l10n.h"
#include "watch_task_row.h"
#include "watch_views_testing.h"

namespace kelvane {
namespace {

using test::waitUntil;

// Gives each test a fresh manager whose storage, processing and theme are under the test's
// control. The view is created by the test itself through view(), so it is destroyed before the
// fixture and does not outlive the manager and theme it points to.
class AutoCompressViewTest : public ::testing::Test {
 protected:
  AutoCompressViewTest() {
    // Tasks are stored in the `stored` vector instead of on disk. The retention setting always
    // reads as 30 and ignores writes.
    manager = std::make_unique<AutoCompressManager>(test::memoryStore(stored), test::noArchive(dir.filePath("support")),
                                                    KVRetentionSettings{[] { return 30; }, [](int) {}}, false,
                                                    test::fakeServices(held));
  }
  ~AutoCompressViewTest() override {
    // Held scans are released before waiting; a worker still held when a test fails early could
    // otherwise keep waitForWorkers() from returning.
    held->release();
    manager->waitForWorkers();
  }
  // Creates the folder on disk first, so the page is given a path that exists.
  QUrl folder(const QString& name) {
    QDir().mkpath(dir.filePath(name));
    return QUrl::fromLocalFile(dir.filePath(name));
  }
  std::unique_ptr<AutoCompressView> view(FolderPicker picker = {}) {
    // The default picker reads `picks` when it is called, not when the view is built, so a test
    // can change the answer between two clicks.
    if (!picker) picker = [this](QWidget*) { return picks; };
    auto v = std::make_unique<AutoCompressView>(manager.get(), theme.get(), picker);
    v->resize(1180, 780);
    v->show();
    return v;
  }

  QTemporaryDir dir;
  // Shared with the store, so a test can look at what was saved without going through the manager.
  std::shared_ptr<std::vector<KVWatchTask>> stored = std::make_shared<std::vector<KVWatchTask>>();
  std::shared_ptr<test::HeldScans> held = std::make_shared<test::HeldScans>();
  std::unique_ptr<ui::ThemeWatcher> theme = test::pinnedTheme(ui::ColorScheme::light);
  // Declared after the objects it was built with, so it is destroyed before them, including the
  // temporary folder.
  std::unique_ptr<AutoCompressManager> manager;
  // No value means the user cancelled the picker.
  std::optional<QList<QUrl>> picks;
};

TEST_F(AutoCompressViewTest, WithoutFoldersTheEmptyStateShowsAndRunAllIsHidden) {
  auto v = view();
  EXPECT_TRUE(v->showsEmptyState());
  EXPECT_FALSE(v->runAllButton()->isVisible());
  EXPECT_TRUE(v->addFolderButton()->isVisible());
  EXPECT_TRUE(v->rows().isEmpty());
  // Cancelling the picker changes nothing.
  picks = std::nullopt;
  QTest::mouseClick(v->addFolderButton(), Qt::LeftButton);
  EXPECT_TRUE(manager->tasks().empty());
  EXPECT_FALSE(v->duplicateNotice());
}

TEST_F(AutoCompressViewTest, PickedFoldersAreAddedInOrderAndADuplicateShowsTheNoticeForThreeSeconds) {
  auto v = view();
  picks = QList<QUrl>{folder("a"), folder("b")};
  QTest::mouseClick(v->addFolderButton(), Qt::LeftButton);
  ASSERT_EQ(v->rows().size(), 2);
  EXPECT_FALSE(v->duplicateNotice()) << "only new folders";
  EXPECT_FALSE(v->showsEmptyState());
  EXPECT_TRUE(v->runAllButton()->isVisible());

  // The known folder sits in the middle and is spelled with a trailing slash. This checks that
  // paths are compared without it and that the folder after the duplicate is still added.
  picks = QList<QUrl>{folder("c"), QUrl::fromLocalFile(dir.filePath("a") + "/"), folder("d")};
  QElapsedTimer shown;
  // Started before the click, so the measured time cannot be shorter than the time the notice was
  // up. The lower bound further down is 3000 less 5 %, which is 2850.
  shown.start();
  QTest::mouseClick(v->addFolderButton(), Qt::LeftButton);
  QStringList names;
  for (WatchTaskRow* row : v->rows()) names << row->task().displayName;
  EXPECT_EQ(names, (QStringList{"a", "b", "c", "d"}));
  ASSERT_TRUE(v->duplicateNotice());
  EXPECT_EQ(*v->duplicateNotice(), l10n::localizedString("desktop.auto.duplicateNotice"));
  EXPECT_TRUE(v->noticeLabel()->isVisible());
  ASSERT_TRUE(waitUntil([&] { return !v->duplicateNotice(); }, 8000));
  // A coarse three-second timer may fire up to 5 % early; a loaded machine delays it.
  EXPECT_GE(shown.elapsed(), 2850);
  // The notice text goes first and the label fades after it, so the label needs a wait of its own.
  EXPECT_TRUE(waitUntil([&] { return !v->noticeLabel()->isVisible(); }, 2000)) << "faded out";
}

TEST_F(AutoCompressViewTest, DeletingTheLastFolderBringsBackTheEmptyState) {
  auto v = view();
  // Hands the folders over directly, as picking them is covered by the test above.
  v->handlePickedFolders({folder("a"), folder("b")});
  ASSERT_EQ(v->rows().size(), 2);
  QTest::mouseClick(v->rows()[0]->deleteButton(), Qt::LeftButton);
  // rows() is read again after each deletion instead of keeping a row pointer, since the deleted
  // row must not be touched any more.
  ASSERT_EQ(v->rows().size(), 1);
  EXPECT_EQ(v->rows()[0]->task().displayName, "b");
  QTest::mouseClick(v->rows()[0]->deleteButton(), Qt::LeftButton);
  EXPECT_TRUE(v->showsEmptyState());
  EXPECT_FALSE(v->runAllButton()->isVisible());
  // The deletion has to reach the store too, not just the page.
  EXPECT_TRUE(stored->empty());
}

TEST_F(AutoCompressViewTest, RowsFollowToggleAndAScanWhileRunAllStaysAvailable) {
  auto v = view();
  const QUrl a = folder("a");
  // Ten files of one byte each, so the run has countable steps and the expected file count is
  // known.
  for (int i = 0; i < 10; ++i) test::writeFile(dir.filePath("a") + QString("/%1.png").arg(i), "x");
  v->handlePickedFolders({a});
  WatchTaskRow* row = v->rows()[0];
  QTest::mouseClick(row->enableSwitch(), Qt::LeftButton);
  EXPECT_EQ(manager->tasks()[0].status, KVWatchStatus::paused());
  // The row is fetched again after each click, because a change of the task may replace the row
  // widget and leave the old pointer dangling.
  row = v->rows()[0];
  EXPECT_FALSE(row->enableSwitch()->isChecked());
  QTest::mouseClick(row->enableSwitch(), Qt::LeftButton);
  row = v->rows()[0];
  EXPECT_TRUE(row->enableSwitch()->isChecked());

  QTest::mouseClick(row->runNowButton(), Qt::LeftButton);
  // Checks for the bar before reading its value, as a row without a run has none. The scan has not
  // been released yet, so the run is still under way for the checks that follow.
  ASSERT_TRUE(waitUntil([&] { return v->rows()[0]->progressBar() && v->rows()[0]->progressBar()->value() > 0.29; }));
  EXPECT_FALSE(v->rows()[0]->runNowButton()->isEnabled());
  EXPECT_TRUE(v->runAllButton()->isVisible());
  EXPECT_TRUE(v->runAllButton()->isEnabled());
  held->release();
  ASSERT_TRUE(waitUntil([&] { return !v->rows()[0]->progressBar(); }));
  EXPECT_EQ(v->rows()[0]->counterValues().value(0), "10");
  // The files hold 10 bytes in total, so this amount comes from the fake services and not from the
  // disk.
  EXPECT_EQ(v->rows()[0]->counterValues().value(1), "15.0 KB");
}

}  // namespace
}  // namespace kelvane
