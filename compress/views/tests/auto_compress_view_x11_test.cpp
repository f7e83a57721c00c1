// The watched-folders page on a real display: screenshots of the four row states and of the empty
// page in both schemes, and a user's session driven with xdotool (the folder dialog, the switch,
// run now, delete, and a file copied into a watched folder by another process).
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "auto_compress_view.h"
#include "desktop_testing.h"
#include "l10n.h"
#include "watch_task_row.h"
#include "watch_views_testing.h"

namespace kelvane {
namespace {

using test::waitUntil;
using test::xdotool;

// Passed to every screenshot saved in this file, so the pictures of both tests land under one
// topic.
const QString kTopic = QStringLiteral("watched-folders");

// A test fills `stored` first and calls makeManager() afterwards, which is why the manager is a
// pointer and not built in SetUp(). `held` keeps a started run from finishing until release(), so
// that a row can be looked at mid-run.
class AutoCompressViewX11 : public ::testing::Test {
 protected:
  void SetUp() override { KELVANE_REQUIRE(test::missingDesktopSession()); }
  // The order matters: a worker stuck on a held scan could not finish, and waitForWorkers() would
  // wait for it. The manager is null when the session check or an early assertion ended the test
  // before makeManager().
  void TearDown() override {
    held->release();
    if (manager) manager->waitForWorkers();
  }
  // Creates `name` under the temporary folder with files 0.png, 1.png and so on. Each holds the
  // single byte "x" and is no real picture, which does here because the manager runs on the fake
  // services.
  QString folder(const QString& name, int files = 0) {
    const QString path = dir.filePath(name);
    QDir().mkpath(path);
    for (int i = 0; i < files; ++i) test::writeFile(path + QString("/%1.png").arg(i), "x");
    return path;
  }
  // Shares `stored` and `held` with the manager, so the test goes on steering both after the
  // start. The tasks must be in `stored` before this call.
  void makeManager() {
    manager = std::make_unique<AutoCompressManager>(test::memoryStore(stored), test::noArchive(dir.filePath("support")),
                                                    KVRetentionSettings{[] { return 30; }, [](int) {}}, true,
                                                    test::fakeServices(held));
    manager->start();
  }
  // Clicks the centre of `w` with the real pointer.
  static bool click(QWidget* w) {
    // A control the click before rebuilt may still wait for its layout: place it first, so that
    // the position read below is where it is drawn.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    if (!waitUntil([w] { return w->isVisible(); }, 3000)) return false;
    // Read after the wait, since a widget not yet shown has no final place on screen. The tenth of
    // a second between move and press gives the program time to see the pointer arrive.
    const QPoint at = w->mapToGlobal(w->rect().center());
    return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "sleep", "0.1", "click", "1"});
  }

  // Members are destroyed in reverse order: the manager goes first, while the folders it watches
  // and the store it shares still exist.
  QTemporaryDir dir;
  std::shared_ptr<std::vector<KVWatchTask>> stored = std::make_shared<std::vector<KVWatchTask>>();
  std::shared_ptr<test::HeldScans> held = std::make_shared<test::HeldScans>();
  std::unique_ptr<AutoCompressManager> manager;
};

TEST_F(AutoCompressViewX11, FourFolderStatesAndTheEmptyPageInBothSchemes) {
  const WallTime earlier = WallTime(std::chrono::sys_days(std::chrono::year(2026) / 12 / 14)) + std::chrono::hours(9);
  // A name starting with "/" is taken as a path and not created, which is how "Gone" becomes a
  // watched folder that is missing. Other names get a real folder, and "Scans" also gets ten files
  // to work through.
  auto task = [&](const QString& name, bool enabled, int count, std::uint64_t saved, bool dated) {
    KVWatchTask t = KVWatchTask::make(name.startsWith('/') ? name : folder(name, name == "Scans" ? 10 : 0));
    t.enabled = enabled;
    t.processedCount = count;
    t.savedBytes = saved;
    if (dated) t.lastActivityAt = earlier;
    return t;
  };
  *stored = {task("Screenshots", false, 42, 12'582'912, true), task("Downloads", true, 128, 3'565'158, true),
             task(dir.filePath("Gone"), true, 7, 1536, true), task("Scans", true, 0, 0, false)};
  makeManager();
  // The manager finds out about the missing folder some time after start(), so the error state is
  // polled for. Index 2 is "Gone", in the order of `stored`.
  ASSERT_TRUE(waitUntil([&] { return manager->tasks()[2].status.kind == KVWatchStatus::Kind::error; }));
  EXPECT_EQ(manager->tasks()[2].status.message, l10n::localizedString("desktop.auto.errDirInaccessible"));
  // "Scans" is started but held, so it stays in progress through both passes of the loop below.
  manager->runNow(manager->tasks()[3].id);
  ASSERT_TRUE(waitUntil([&] {
    // The entry may not exist yet, so each poll looks it up again and tests for end() before
    // reading the total.
    auto it = manager->runningProgress().find(manager->tasks()[3].id);
    return it != manager->runningProgress().end() && it->second.total == 10;
  }));

  for (const auto scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    const QString suffix = scheme == ui::ColorScheme::light ? "light" : "dark";
    auto theme = test::pinnedTheme(scheme);
    // The kit's buttons follow the program's theme.
    ui::ThemeWatcher::shared().pinScheme(scheme);
    AutoCompressView page(manager.get(), theme.get());
    page.setWindowTitle("watched folders " + suffix);
    page.resize(1180, 780);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, 60000));
    // An assertion and not an expectation, because the lines below index rows 0 to 3: switched
    // off, watching, failed and running.
    ASSERT_EQ(page.rows().size(), 4);
    EXPECT_FALSE(page.rows()[0]->enableSwitch()->isChecked());
    EXPECT_NE(page.rows()[1]->badge()->pulseDot(), nullptr);
    EXPECT_NE(page.rows()[2]->retryButton(), nullptr);
    EXPECT_DOUBLE_EQ(page.rows()[3]->progressBar()->value(), 0.3);
    QTest::qWait(300);
    EXPECT_TRUE(test::saveWindowScreenshot(&page, kTopic, "four-folders-" + suffix));

    // A second manager on an empty store of its own. It is never started, and it is declared
    // before its view so that it outlives it.
    std::shared_ptr<std::vector<KVWatchTask>> none = std::make_shared<std::vector<KVWatchTask>>();
    AutoCompressManager emptyManager(test::memoryStore(none), test::noArchive(dir.filePath("support")),
                                     KVRetentionSettings{[] { return 30; }, [](int) {}}, false,
                                     test::fakeServices(held));
    AutoCompressView empty(&emptyManager, theme.get());
    empty.resize(1180, 780);
    empty.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&empty, 60000));
    EXPECT_TRUE(empty.showsEmptyState());
    EXPECT_TRUE(test::showsTextWhole(&empty, l10n::localizedString("desktop.auto.emptyHint")));
    QTest::qWait(200);
    EXPECT_TRUE(test::saveWindowScreenshot(&empty, kTopic, "empty-" + suffix));
  }
  // The pinned scheme is shared by the whole process; without this line the dark one would stay
  // for whatever runs next.
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);
}

TEST_F(AutoCompressViewX11, AUserAddsSwitchesRunsAndDeletesFolders) {
  KELVANE_REQUIRE_TOOLS("xdotool");
  const QString a = folder("a", 10);
  folder("b");
  folder("c");
  makeManager();
  ASSERT_TRUE(manager->addFolder(QUrl::fromLocalFile(a)));
  auto theme = test::pinnedTheme(ui::ColorScheme::light);
  AutoCompressView page(manager.get(), theme.get());
  page.resize(1180, 780);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, 60000));
  page.activateWindow();
  QDir::setCurrent(dir.path());

  // The dialog opens in the folder above the three; "b" is new, "a" is watched already. In it:
  // click "b", Ctrl+click "a", press the accept button.
  QTimer::singleShot(1500, [] {
    // This timer is set before the click that opens the dialog, so its code runs while the dialog
    // is open. If it returns early nothing is chosen, and the wait for two tasks below fails.
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog) return;
    // "treeView" and "buttonBox" are object names inside Qt's own file dialog; a native platform
    // dialog has no such children.
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (!view || !buttons) return;
    // Finds a row by its shown text and returns its centre in screen coordinates. An unknown name
    // gives (0, 0), so the click would land in the corner of the screen and the selection would be
    // wrong.
    auto at = [view](const QString& name) {
      for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
        if (index.data().toString() == name) return view->viewport()->mapToGlobal(view->visualRect(index).center());
      }
      return QPoint();
    };
    auto move = [](QPoint p) {
      // --sync makes xdotool wait until the pointer has moved, so the click that follows in the
      // same command hits the new place.
      return QStringList{"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())};
    };
    xdotool(move(at("b")) + QStringList{"click", "1"});
    // Ctrl adds "a" to the selection instead of replacing "b". Key down, click and key up go in
    // one command, so Ctrl is not left pressed for the clicks that follow.
    xdotool(QStringList{"keydown", "ctrl"} + move(at("a")) + QStringList{"click", "1", "keyup", "ctrl"});
    QCoreApplication::processEvents();
    test::saveWindowScreenshot(dialog, kTopic, "drive-folder-dialog");
    // The button is found by its role, since its label depends on the language.
    for (QAbstractButton* b : buttons->buttons())
      if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) click(b);
  });
  // A dialog still open later means the typing went astray: close it so that the test fails.
  QTimer::singleShot(15000, [] {
    // Captures nothing, so it may still fire after the test's own objects are gone.
    if (QWidget* dialog = QApplication::activeModalWidget()) {
      test::saveWindowScreenshot(dialog, kTopic, "drive-dialog-left-open");
      dialog->close();
    }
  });
  ASSERT_TRUE(click(page.addFolderButton()));
  // Two and not three: "a" was in the selection but is watched already, so it raises the duplicate
  // notice instead of a second task. "b" is appended after it, at index 1.
  ASSERT_TRUE(waitUntil([&] { return manager->tasks().size() == 2; }, 5000));
  EXPECT_EQ(manager->tasks()[1].displayName, "b");
  ASSERT_TRUE(page.duplicateNotice());
  EXPECT_TRUE(page.noticeLabel()->isVisible());
  QTest::qWait(400);  // the dialog's window is gone from the screen
  test::saveWindowScreenshot(&page, kTopic, "drive-duplicate-notice");
  EXPECT_TRUE(waitUntil([&] { return !page.duplicateNotice(); }, 4000));

  // Off and on again.
  ASSERT_TRUE(click(page.rows()[1]->enableSwitch()));
  // The rows are fetched anew for each click, as a change may have rebuilt them; do not keep a row
  // pointer across these steps.
  ASSERT_TRUE(waitUntil([&] { return !manager->tasks()[1].enabled; }));
  EXPECT_FALSE(manager->isWatching(manager->tasks()[1].id));
  ASSERT_TRUE(click(page.rows()[1]->enableSwitch()));
  ASSERT_TRUE(waitUntil([&] { return manager->tasks()[1].enabled; }));
  EXPECT_TRUE(manager->isWatching(manager->tasks()[1].id));

  // Run "a" now: its progress shows, then its counters grow.
  ASSERT_TRUE(click(page.rows()[0]->runNowButton()));
  ASSERT_TRUE(waitUntil([&] { return page.rows()[0]->progressBar() != nullptr; }));
  QTest::qWait(200);
  test::saveWindowScreenshot(&page, kTopic, "drive-run-now");
  // Lets the held run finish. The copy into "b" further down needs no second release.
  held->release();
  ASSERT_TRUE(waitUntil([&] { return !page.rows()[0]->counterValues().isEmpty(); }));
  EXPECT_EQ(page.rows()[0]->counterValues()[0], "10");

  // A file copied into "b" by another process.
  QElapsedTimer copied;
  copied.start();
  ASSERT_EQ(QProcess::execute("cp", {dir.filePath("a/0.png"), dir.filePath("b/new.png")}), 0);
  // value(0) gives an empty string while the row has no counters, where [0] would read past the
  // end.
  ASSERT_TRUE(waitUntil([&] { return page.rows()[1]->counterValues().value(0) == "1"; }, 3000));
  // The clock started before cp, so the second covers the copy, its detection and the row's
  // update. The wait above is longer, so that a slow pick-up is reported here with its time.
  EXPECT_LT(copied.elapsed(), 1000);

  ASSERT_TRUE(click(page.rows()[0]->deleteButton()));
  ASSERT_TRUE(waitUntil([&] { return manager->tasks().size() == 1; }));
  EXPECT_EQ(page.rows().size(), 1);
  // Deleting asks no question: no dialog may be left open.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  test::saveWindowScreenshot(&page, kTopic, "drive-after-delete");
}

}  // namespace
}  // namespace kelvane
