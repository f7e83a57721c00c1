/*
 * Runs file manager requests through a real task runner, from the URL or folder list to the
 * compressed files, and checks what is left behind. A request produces a capsule at once, the work
 * continues in the background, and a finished signal delivers the task id. That id leads to the
 * history rows, read with the sqlite3 program, and to the folder of backups. Tests therefore wait
 * until the runner is idle before they look at files, rows or finished capsules. Several tests
 * then restore a task and compare the files with the corpus.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "desktop_testing.h"
#include "finder_task_runner.h"
#include "l10n.h"
#include "qt_test_files.h"

namespace kelvane {
namespace {

using l10n::localizedString;

// QCoreApplication keeps references to argc and argv, so they are static and live as long as the
// one instance, which is made on first use.
QCoreApplication& app() {
  static int argc = 1;
  static char arg0[] = "finder_task_runner_test";
  static char* argv[] = {arg0, nullptr};
  static QCoreApplication instance(argc, argv);
  return instance;
}

// Holds a history store and database in a temporary folder and one runner built on demand. The
// runner's callbacks collect capsules and finished ids in the order they arrive.
class FinderRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    test::programHome();
    ASSERT_TRUE(dir.isValid());
    // The path is copied into the callback, so the store does not depend on the fixture to find
    // its root.
    store = KVArchiveStore{[root = dir.filePath("support")] { return root; }};
    db = registry.open(store);
    ASSERT_TRUE(db);
  }
  // Tasks still running use the database, the folder and the callbacks, so each test waits for
  // them before its members are destroyed.
  void TearDown() override { EXPECT_TRUE(waitIdle()); }

  // Built at the first call and then reused, so a test can make several requests to the same
  // runner. Because the settings are read through callbacks, changing saveMode still takes effect
  // later.
  FinderTaskRunner& runner() {
    if (!runner_) {
      FinderTaskRunner::Services services{KVTaskArchive(store, db, KVHistorySource::finder),
                                          KVRetentionSettings::live(),
                                          directoryStore(),
                                          [] { return 2; },
                                          &Clock::system(),
                                          &Scheduler::system()};
      runner_ = std::make_unique<FinderTaskRunner>(
          std::move(services), [this](const std::shared_ptr<KVCapsuleViewModel>& c) { capsules.push_back(c); });
      QObject::connect(runner_.get(), &FinderTaskRunner::taskFinished,
                       [this](const QString& id) { finished.push_back(id); });
    }
    return *runner_;
  }
  // Settings kept in the fixture: loading reads its members, and saving does nothing, so no run
  // can change what the next one sees.
  KVDirectorySettingsStore directoryStore() {
    KVDirectorySettingsStore s;
    s.loadSaveDirectory = [this] { return std::optional<QUrl>(QUrl::fromLocalFile(dir.filePath("saved"))); };
    s.saveSaveDirectory = [](const std::optional<QUrl>&) {};
    s.loadRightClickMode = [this] { return saveMode; };
    s.saveRightClickMode = [](KVRightClickSaveMode) {};
    return s;
  }
  // True at once when no runner was built, so TearDown does not create one just to wait for it.
  // Otherwise it gives up after 120 s and returns false.
  bool waitIdle() {
    return !runner_ || test::waitUntil([this] { return runner_->runningTaskCount() == 0; }, 120000);
  }

  // Copies a corpus file into the test's folder. The corpus keeps the untouched bytes, which later
  // tell whether a file was changed or restored.
  QString put(const QString& corpus, const QString& relative) {
    const QString path = dir.filePath(relative);
    test::writeFile(path, test::corpusFile(corpus));
    return path;
  }
  QUrl folderURL(const QString& relative) const { return QUrl::fromLocalFile(dir.filePath(relative)); }

  // One query through the sqlite3 program, read-only.
  QString sql(const QString& query) const {
    // A separate read-only process sees only what was committed. Columns come back joined by "|"
    // and rows by line breaks; a failed query gives an empty string.
    QProcess p;
    p.start("sqlite3", {"-readonly", store.databasePath(), query});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  }
  QStringList originals(const QString& taskID) const {
    QStringList files;
    const QString root = store.originalsDirectory() + "/" + taskID;
    QDir base(root);
    for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
      files << base.relativeFilePath(it.next());
    // Directory order is not fixed, so the list is sorted before it is compared.
    files.sort();
    return files;
  }

  QTemporaryDir dir;
  KVArchiveStore store;
  KVHistoryDatabaseRegistry registry;
  std::shared_ptr<KVHistoryDatabase> db;
  KVRightClickSaveMode saveMode = KVRightClickSaveMode::overwriteInPlace;
  std::vector<std::shared_ptr<KVCapsuleViewModel>> capsules;
  std::vector<QString> finished;
  // Declared last and so destroyed first, before the vectors its callbacks fill and the database
  // it uses.
  std::unique_ptr<FinderTaskRunner> runner_;
};

// Acceptance depends on the URL and the file's extension, not on whether the file exists: the
// accepted paths under /nowhere fail later, inside the task.
TEST_F(FinderRunner, RoutesOnlyWellFormedRequestsForLocalFiles) {
  struct Case {
    const char* url;
    bool accepted;
    // Null where no capsule is expected or where its name is checked after the loop.
    const char* capsule;  // display name of the capsule shown
  };
  // The two spellings /nowhere/a.png and /nowhere/./a.png clean to one path, so that request is a
  // single image and carries its file name rather than a count.
  const Case cases[] = {
      {"kelvane://compress?path=/nowhere/a/B.PNG", true, "B.PNG"},
      {"kelvane://compress?path=/nowhere/a/notes.txt", false, nullptr},
      {"kelvane://compress", false, nullptr},
      {"kelvane://compress?file=/nowhere/a.png", false, nullptr},
      {"https://compress?path=/nowhere/a.png", false, nullptr},
      {"kelvane://unknown?path=/nowhere/a.png", false, nullptr},
      {"kelvane://compress?path=nowhere/a.png", false, nullptr},
      {"kelvane://compress?path=file:///nowhere/a.png", false, nullptr},
      {"kelvane://compress?path=/nowhere/a.png&path=/nowhere/./a.png", true, "a.png"},
      {"kelvane://towebp?path=/nowhere/one.jpg&path=/nowhere/two.jpg", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    capsules.clear();
    EXPECT_EQ(runner().handle(QUrl(c.url)), c.accepted);
    // The capsule exists as soon as handle returns, before any waiting.
    ASSERT_EQ(capsules.size(), c.accepted ? 1u : 0u);
    if (c.capsule) {
      EXPECT_EQ(capsules.front()->displayName(), c.capsule);
    }
    // Lets each request end before the next, so no late callback falls into the following case.
    ASSERT_TRUE(waitIdle());
  }
  // Two images are named by their count; every file of these requests was missing.
  EXPECT_EQ(capsules.front()->displayName(), localizedString("desktop.finderTask.imagesToWebp", {"2"}));
  EXPECT_EQ(capsules.front()->total(), 2);
  EXPECT_EQ(capsules.front()->failedCount(), 2);
}

TEST_F(FinderRunner, RequestItemsKeepTheirOrderAndDropEmptyAndRelativeValues) {
  // The path values are decoded and cleaned: /a/../c/1.png becomes /c/1.png and %2Fd%20e%2F3.png
  // becomes /d e/3.png. 2.png stays ahead of 1.png because the request's order is kept.
  const QList<QUrl> items = FinderTaskRunner::requestItems(
      QUrl("kelvane://batch?x=1&path=/b/2.png&path=&path=rel&path=/a/../c/1.png&path=%2Fd%20e%2F3.png"));
  EXPECT_EQ(items, (QList<QUrl>{QUrl::fromLocalFile("/b/2.png"), QUrl::fromLocalFile("/c/1.png"),
                                QUrl::fromLocalFile("/d e/3.png")}));
}

TEST_F(FinderRunner, FolderPlansSkipHiddenAndCompressedEntriesAndNameFilesBelowTheFolder) {
  // The content is no image at all; planning goes by names and places alone.
  for (const char* rel :
       {"Photos/x/y.png", "Photos/top.JPG", "Photos/.hidden.png", "Photos/.cache/z.png", "Photos/_compressed/old.png",
        "Photos/x/_compressed/w/old.png", "Photos/notes.txt", "Outer/_compressed/Inner/a.png"})
    test::writeFile(dir.filePath(rel), "x");
  const auto plan = FinderTaskRunner::planFolder(folderURL("Photos"));
  std::vector<QString> rels;
  for (const PlannedFile& f : plan) rels.push_back(f.relPath);
  // Relative paths begin with the chosen folder's own name, and the same form later names the
  // backups.
  EXPECT_EQ(rels, (std::vector<QString>{"Photos/top.JPG", "Photos/x/y.png"}));
  EXPECT_EQ(plan.back().sourceURL, folderURL("Photos/x/y.png"));
  // Inner has an ordinary name, but it lies below a _compressed folder, so the folders above the
  // chosen one count too.
  EXPECT_TRUE(FinderTaskRunner::planFolder(folderURL("Outer/_compressed/Inner")).empty());
}

TEST_F(FinderRunner, ABatchWithoutImagesShowsTheEmptyCapsuleNamedAfterTheFirstFolder) {
  test::writeFile(dir.filePath("Docs/readme.txt"), "x");
  ASSERT_TRUE(QDir().mkpath(dir.filePath("Empty")));
  const QString before = test::loggedText(test::programHome());
  // Folders without images are still a valid request and get a capsule. Only the empty list at the
  // end is refused.
  EXPECT_TRUE(runner().compressFolders({folderURL("Docs"), folderURL("Empty")}));
  ASSERT_EQ(capsules.size(), 1u);
  EXPECT_EQ(capsules[0]->displayName(), "Docs");
  EXPECT_TRUE(capsules[0]->emptyNotice());
  EXPECT_EQ(capsules[0]->phase(), KVCapsuleViewModel::Phase::finished);
  EXPECT_EQ(runner().runningTaskCount(), 0);
  // The capsule is finished from the start: no task runs, nothing is logged and no history row is
  // written.
  EXPECT_EQ(test::loggedText(test::programHome()), before);
  EXPECT_EQ(sql("SELECT count(*) FROM tasks"), "0");
  EXPECT_FALSE(runner().compressFolders({}));
}

TEST_F(FinderRunner, InPlaceFolderRunIsRecordedRestorableAndRestoresTheOriginals) {
  KELVANE_REQUIRE_CORPUS("photo/FreshFlower.jpg", "png/Spring.png");
  KELVANE_REQUIRE_TOOLS("sqlite3");
  const QString a = put("photo/FreshFlower.jpg", "Shoot/day1/flower.jpg");
  // flower.jpg can be reached through both folders passed below, spring.png only through the
  // first.
  const QString b = put("png/Spring.png", "Shoot/spring.png");
  // The folder and its subfolder: every file once.
  EXPECT_TRUE(runner().compressFolders({folderURL("Shoot"), folderURL("Shoot/day1")}));
  ASSERT_TRUE(waitIdle());
  ASSERT_EQ(finished.size(), 1u);
  const QString id = finished[0];
  EXPECT_EQ(id.size(), 20);
  EXPECT_EQ(capsules[0]->displayName(), localizedString("desktop.finderTask.folders", {"2"}));
  // Two files and not three, since the overlap is removed. The capsule's name counts the folders,
  // which also happen to be two.
  EXPECT_EQ(capsules[0]->total(), 2);
  EXPECT_EQ(capsules[0]->done(), 2);
  EXPECT_TRUE(capsules[0]->shouldAutoDismiss());

  // The comparison inside the query yields 1 when the files became smaller in total.
  EXPECT_EQ(sql("SELECT kind, restorable, source, total_input > total_output FROM tasks WHERE id='" + id + "'"),
            "folder|1|finder|1");
  // The nested file keeps the path seen from Shoot, the first folder given; seen from the second
  // it would be day1/flower.jpg.
  EXPECT_EQ(sql("SELECT status, backup_rel_path FROM task_files WHERE task_id='" + id + "' ORDER BY backup_rel_path"),
            "done|Shoot/day1/flower.jpg\ndone|Shoot/spring.png");
  EXPECT_EQ(originals(id), (QStringList{"Shoot/day1/flower.jpg", "Shoot/spring.png"}));
  EXPECT_NE(test::readFile(a), test::corpusFile("photo/FreshFlower.jpg"));

  // A separate archive over the same store and database, so the restore relies on what was
  // recorded and not on the runner's memory.
  const KVTaskArchive archive(store, db, KVHistorySource::finder);
  EXPECT_EQ(archive.restore(id), KVRestoreOutcome::restored(2, 0));
  EXPECT_EQ(test::readFile(a), test::corpusFile("photo/FreshFlower.jpg"));
  EXPECT_EQ(test::readFile(b), test::corpusFile("png/Spring.png"));
  EXPECT_TRUE(
      test::loggedText(test::programHome())
          .contains(QStringLiteral("右键任务开始 id=%1 kind=folder 文件数=2 输出格式=keep webpDelete=false").arg(id)));
}

TEST_F(FinderRunner, SameNamedImagesGetTheirOwnBackups) {
  KELVANE_REQUIRE_CORPUS("photo/FreshFlower.jpg", "photo/Aqua.jpg");
  const QString one = put("photo/FreshFlower.jpg", "one/pic.jpg");
  const QString two = put("photo/Aqua.jpg", "two/pic.jpg");
  EXPECT_TRUE(runner().compressImages({QUrl::fromLocalFile(one), QUrl::fromLocalFile(two)}));
  ASSERT_TRUE(waitIdle());
  ASSERT_EQ(finished.size(), 1u);
  // Sorted order puts pic-1.jpg first because "-" comes before "." in the character set; the
  // backups were not made in that order.
  EXPECT_EQ(originals(finished[0]), (QStringList{"pic-1.jpg", "pic.jpg"}));
  const QString base = store.originalsDirectory() + "/" + finished[0] + "/";
  // The first image of the request keeps the plain name and the second gets the number. Swapped
  // contents here would restore each photo over the other.
  EXPECT_EQ(test::readFile(base + "pic.jpg"), test::corpusFile("photo/FreshFlower.jpg"));
  EXPECT_EQ(test::readFile(base + "pic-1.jpg"), test::corpusFile("photo/Aqua.jpg"));
}

TEST_F(FinderRunner, AnAllSkippedRunLeavesNoHistoryAndSaveFolderRunsAreNotRestorable) {
  KELVANE_REQUIRE_CORPUS("photo/FreshFlower.jpg", "pngsuite/basn0g01.png");
  // Photos that shrink are recorded; the engine hands this small PNG back as it is.
  const QString photo = put("photo/FreshFlower.jpg", "in/photo.jpg");
  ASSERT_TRUE(runner().compressImages({QUrl::fromLocalFile(photo)}));
  ASSERT_TRUE(waitIdle());
  const QString tiny = put("pngsuite/basn0g01.png", "in/tiny.png");
  ASSERT_TRUE(runner().compressImages({QUrl::fromLocalFile(tiny)}));
  ASSERT_TRUE(waitIdle());
  // A run in which everything was skipped still reports that it finished; only its history is left
  // out.
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(sql("SELECT count(*) FROM tasks WHERE id='" + finished[0] + "'"), "1");
  EXPECT_EQ(sql("SELECT count(*) FROM tasks WHERE id='" + finished[1] + "'"), "0");
  // The backup folder goes together with the history row, otherwise it would remain with no task
  // to find it by.
  EXPECT_FALSE(QFileInfo::exists(store.originalsDirectory() + "/" + finished[1]));
  EXPECT_TRUE(capsules[1]->hasIssues());
  EXPECT_FALSE(capsules[1]->shouldAutoDismiss());
  EXPECT_TRUE(test::loggedText(test::programHome())
                  .contains(QStringLiteral("右键任务全跳过 id=%1 文件数=1，不入回收站").arg(finished[1])));

  // The runner already exists, so this works only because the mode is read again for the new
  // request.
  saveMode = KVRightClickSaveMode::toSaveDirectory;
  // A new copy is needed, since the first run has already overwritten in/photo.jpg with its
  // compressed form.
  const QString fresh = put("photo/FreshFlower.jpg", "in/fresh.jpg");
  ASSERT_TRUE(runner().compressImages({QUrl::fromLocalFile(fresh)}));
  ASSERT_TRUE(waitIdle());
  ASSERT_EQ(finished.size(), 3u);
  // The source stays as it was and the result goes to the saved folder, so there is nothing to
  // restore.
  EXPECT_EQ(sql("SELECT restorable FROM tasks WHERE id='" + finished[2] + "'"), "0");
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("saved/fresh.jpg")));
  EXPECT_EQ(test::readFile(fresh), test::corpusFile("photo/FreshFlower.jpg"));
}

TEST_F(FinderRunner, AGrowingConversionIsRestorableAndLogsNoNegativeSaving) {
  KELVANE_REQUIRE_CORPUS("pngsuite/basn2c08.png");
  const QString png = put("pngsuite/basn2c08.png", "anim/grid.png");
  // The path is percent-encoded, slashes included, so the request must be decoded before it is
  // recognised as absolute.
  ASSERT_TRUE(runner().handle(QUrl("kelvane://towebp?path=" + QString::fromLatin1(QUrl::toPercentEncoding(png)))));
  ASSERT_TRUE(waitIdle());
  ASSERT_EQ(finished.size(), 1u);
  const QString id = finished[0];
  // The WebP is larger than this small PNG and the run is still restorable, because the conversion
  // removed the source.
  EXPECT_EQ(sql("SELECT restorable, total_output > total_input FROM tasks WHERE id='" + id + "'"), "1|1");
  // The saving is unsigned, so subtracting the larger output from the input would wrap to a huge
  // number; growth counts as 0 here and in the log.
  EXPECT_EQ(capsules[0]->savedBytes(), 0u);
  EXPECT_TRUE(
      test::loggedText(test::programHome()).contains(QStringLiteral("右键任务完成 id=%1 成功=1/1 节省=0B").arg(id)));
  EXPECT_FALSE(QFileInfo::exists(png));
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("anim/grid.webp")));
}

TEST_F(FinderRunner, RestoringAConversionTakesAwayTheOutputsItStillRecognises) {
  KELVANE_REQUIRE_CORPUS("pngsuite/basn2c08.png", "gif/smile.gif", "pngsuite/basn0g08.png");
  KELVANE_REQUIRE_TOOLS("sqlite3");
  const QString png = put("pngsuite/basn2c08.png", "conv/grid.png");
  const QString gif = put("gif/smile.gif", "conv/smile.gif");
  const QString grey = put("pngsuite/basn0g08.png", "conv/grey.png");
  // A file already carrying the WebP's name: the conversion lands on a numbered sibling.
  test::writeFile(dir.filePath("conv/grid.webp"), "mine");
  ASSERT_TRUE(
      runner().convertImagesToWebP({QUrl::fromLocalFile(png), QUrl::fromLocalFile(gif), QUrl::fromLocalFile(grey)}));
  ASSERT_TRUE(waitIdle());
  ASSERT_EQ(finished.size(), 1u);
  const QString id = finished[0];
  // Rows come in path order: grey, grid, smile. Each keeps the destination really used, here
  // grid-1.webp, and a 64-character digest of the output.
  EXPECT_EQ(sql("SELECT source_path, output_format, destination_path, length(output_digest) FROM task_files WHERE "
                "task_id='" +
                id + "' ORDER BY source_path"),
            QStringList({grey + "|webp|" + dir.filePath("conv/grey.webp") + "|64",
                         png + "|webp|" + dir.filePath("conv/grid-1.webp") + "|64",
                         gif + "|webp|" + dir.filePath("conv/smile.webp") + "|64"})
                .join('\n'));
  for (const QString& path : {png, gif, grey}) EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();

  // The user edits one output after the run: that one is theirs now and stays.
  test::writeFile(dir.filePath("conv/grey.webp"), "edited");
  const KVTaskArchive archive(store, db, KVHistorySource::finder);
  // The 3 counts the originals put back. Only two outputs are taken away, since the edited one is
  // kept.
  EXPECT_EQ(archive.restore(id), KVRestoreOutcome::restored(3, 0));
  EXPECT_EQ(test::readFile(png), test::corpusFile("pngsuite/basn2c08.png"));
  EXPECT_EQ(test::readFile(gif), test::corpusFile("gif/smile.gif"));
  EXPECT_EQ(test::readFile(grey), test::corpusFile("pngsuite/basn0g08.png"));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("conv/grid-1.webp")));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("conv/smile.webp")));
  EXPECT_EQ(test::readFile(dir.filePath("conv/grey.webp")), "edited");
  // This file was there before the run and was never its output, so the restore leaves it alone.
  EXPECT_EQ(test::readFile(dir.filePath("conv/grid.webp")), "mine");
  // A second restore finds the outputs gone and still puts the originals back.
  EXPECT_EQ(archive.restore(id), KVRestoreOutcome::restored(3, 0));
}

}  // namespace
}  // namespace kelvane
