// Watched folders end to end: the real manager with its directory watchers and processor on
// temporary folders in a temporary home. Images copied into two folders are compressed once each,
// the counters add up, and the history (read with the sqlite3 tool) says where the runs came from.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include "auto_compress_manager.h"
#include "desktop_testing.h"
#include "l10n.h"
#include "qt_test_files.h"

namespace kelvane {
namespace {

using test::waitUntil;

// QCoreApplication keeps a reference to argc and uses argv for its whole life, so these are static
// too. Both tests share the one instance, since Qt allows only one application object at a time.
QCoreApplication& app() {
  static int argc = 1;
  static char arg0[] = "watched_folders_end_to_end_test";
  static char* argv[] = {arg0, nullptr};
  static QCoreApplication instance(argc, argv);
  return instance;
}

// Returns the query's output without its final newline, so a one-row result compares directly with
// "auto" or "6". If the tool does not start, the result is empty and those comparisons fail.
QString sqlite(const QString& db, const QString& sql) {
  QProcess p;
  p.start("sqlite3", {"-readonly", db, sql});
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TEST(WatchedFoldersEndToEnd, ImagesCopiedIntoTwoFoldersAreCompressedOnceAndRecorded) {
  KELVANE_REQUIRE_TOOLS("sqlite3", "cp");
  KELVANE_REQUIRE_CORPUS("photo/FreshFlower.jpg", "png/Spring.png", "screenshot/brushes-dialog-simple.png");
  app();
  test::TemporaryHome home;
  home.apply();
  const KVTaskArchive archive = KVTaskArchive::live(KVHistorySource::automatic);
  // Stands in for the saved list. The store's lambdas hold it by reference, so it is declared
  // before the manager and outlives it.
  std::vector<KVWatchTask> stored;
  KVWatchTaskStore store{[&] { return stored; }, [&](const std::vector<KVWatchTask>& l) { stored = l; }};
  AutoCompressManager manager(store, archive, KVRetentionSettings{[] { return 30; }, [](int) {}}, true);
  manager.start();
  const QString one = home.at("one"), two = home.at("two");
  QDir().mkpath(one);
  QDir().mkpath(two);
  ASSERT_TRUE(manager.addFolder(QUrl::fromLocalFile(one)));
  ASSERT_TRUE(manager.addFolder(QUrl::fromLocalFile(two)));
  ASSERT_TRUE(manager.isWatching(manager.tasks()[0].id));

  const QStringList images = {"photo/FreshFlower.jpg", "png/Spring.png", "screenshot/brushes-dialog-simple.png"};
  std::uint64_t inputBytes = 0;
  for (const QString& image : images) {
    // Counted twice because each image is copied into both folders.
    inputBytes += 2 * QFileInfo(test::corpusPath(image)).size();
    for (const QString& folder : {one, two})
      ASSERT_EQ(QProcess::execute("cp", {test::corpusPath(image), folder + "/"}), 0);
  }
  // Three images in two folders make six. Both activity times are awaited too, and waiting up to
  // 240 seconds leaves room for the real compression.
  ASSERT_TRUE(waitUntil(
      [&] {
        return manager.tasks()[0].lastActivityAt && manager.tasks()[1].lastActivityAt &&
               manager.tasks()[0].processedCount + manager.tasks()[1].processedCount == 6;
      },
      240000))
      << manager.tasks()[0].processedCount << " " << manager.tasks()[1].processedCount;
  // Whatever arrives late (a second event for the same file) finds the file handled.
  QElapsedTimer late;
  // Keeps the event loop turning for 1.5 seconds, so that late notifications are delivered while a
  // second compression could still raise a counter above 3.
  late.start();
  while (late.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  // The workers finish first; then one more pass over the events delivers what they queued to this
  // thread, before the counters are read.
  manager.waitForWorkers();
  QCoreApplication::processEvents();
  EXPECT_EQ(manager.tasks()[0].processedCount, 3);
  EXPECT_EQ(manager.tasks()[1].processedCount, 3);

  std::uint64_t outputBytes = 0;
  for (const QString& folder : {one, two})
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files)) outputBytes += f.size();
  // Holds only if each result takes the place of its original: an original left beside its output
  // would be counted in outputBytes and make the difference smaller than the reported savings.
  EXPECT_EQ(manager.tasks()[0].savedBytes + manager.tasks()[1].savedBytes, inputBytes - outputBytes);
  EXPECT_EQ(stored[0].processedCount + stored[1].processedCount, 6) << "the counters are saved";

  const QString db = archive.store().databasePath();
  // DISTINCT gives the single line "auto" only when all the rows share that source.
  EXPECT_EQ(sqlite(db, "SELECT DISTINCT source FROM tasks;"), "auto");
  EXPECT_EQ(sqlite(db, "SELECT count(*) FROM task_files WHERE status = 'done';"), "6") << "each file once";

  // A run now finds nothing new.
  manager.runAllNow();
  ASSERT_TRUE(waitUntil([&] { return manager.runningProgress().empty(); }, 30000));
  EXPECT_EQ(manager.tasks()[0].processedCount + manager.tasks()[1].processedCount, 6);
}

TEST(WatchedFoldersEndToEnd, AMissingOrRenamedFolderTurnsToAnErrorAndRetryReportsIt) {
  app();
  test::TemporaryHome home;
  home.apply();
  std::vector<KVWatchTask> stored;
  KVWatchTaskStore store{[&] { return stored; }, [&](const std::vector<KVWatchTask>& l) { stored = l; }};
  AutoCompressManager manager(store, KVTaskArchive::live(KVHistorySource::automatic),
                              KVRetentionSettings{[] { return 30; }, [](int) {}}, true);
  const QString watched = home.at("pictures");
  QDir().mkpath(watched);
  // A folder that does not exist is still accepted and saved; the error status comes later, while
  // waitUntil runs.
  ASSERT_TRUE(manager.addFolder(QUrl::fromLocalFile(home.at("nowhere"))));
  EXPECT_EQ(stored.size(), 1u);
  ASSERT_TRUE(waitUntil([&] { return manager.tasks()[0].status.kind == KVWatchStatus::Kind::error; }));
  EXPECT_EQ(manager.tasks()[0].status.message, l10n::localizedString("desktop.auto.errDirInaccessible"));

  ASSERT_TRUE(manager.addFolder(QUrl::fromLocalFile(watched)));
  const QString id = manager.tasks()[1].id;
  ASSERT_TRUE(manager.isWatching(id));
  // The folder lives on under another name, but the watched path is gone. This must give a
  // different message from a folder missing at the start, and leave the task enabled.
  ASSERT_TRUE(QDir().rename(watched, home.at("renamed")));
  ASSERT_TRUE(waitUntil([&] { return manager.tasks()[1].status.kind == KVWatchStatus::Kind::error; }));
  EXPECT_EQ(manager.tasks()[1].status.message, l10n::localizedString("desktop.auto.errWatchInvalid"));
  EXPECT_TRUE(manager.tasks()[1].enabled);
  EXPECT_TRUE(manager.tasks()[1].lastActivityAt);
  manager.retry(id);
  ASSERT_TRUE(waitUntil([&] {
    // The task is already in the error state from the rename, so waiting for the kind alone would
    // succeed at once. Comparing the whole status waits for the message to change from
    // errWatchInvalid to errDirInaccessible, which shows that the retry looked at the path again.
    return manager.tasks()[1].status == KVWatchStatus::error(l10n::localizedString("desktop.auto.errDirInaccessible"));
  }));
}

}  // namespace
}  // namespace kelvane
