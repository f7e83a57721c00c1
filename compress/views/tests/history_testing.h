// A real history for the restore view's tests: a database and an Originals folder in the test's
// temporary home, runs recorded through the archive with real backup copies, and the outside tools
// that check the results (sha256sum, sqlite3).
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUuid>

#include "../../tests/qt_test_files.h"
#include "task_archive.h"
#include "views_testing.h"

namespace kelvane::test {

// The digest as sha256sum reports it.
inline QString sha256sum(const QString& path) {
  QProcess p;
  p.start("sha256sum", {path});
  if (!p.waitForFinished(10000)) return {};
  return QString::fromLatin1(p.readAllStandardOutput()).section(' ', 0, 0);
}

// A one-value answer of sqlite3 on the history, opened read-only.
inline QString sqlite(const QString& database, const QString& query) {
  QProcess p;
  p.start("sqlite3", {"-readonly", database, query});
  if (!p.waitForFinished(10000)) return {};
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class HistoryTest : public ViewsTest {
 protected:
  void SetUp() override {
    ViewsTest::SetUp();
    KELVANE_REQUIRE_TOOLS("sha256sum", "sqlite3");
    root = home.at("data/KelvaneHistory");
    ASSERT_TRUE(QDir().mkpath(root));
    store.rootDirectory = [this] { return root; };
    auto opened = KVHistoryDatabase::open(store.databasePath());
    ASSERT_TRUE(opened.has_value());
    db = *opened;
    archive = std::make_unique<KVTaskArchive>(store, db, KVHistorySource::finder);
  }
  struct File {
    QString name;
    QByteArray original;
    QByteArray compressed;
    KVArchivedFileStatus status = KVArchivedFileStatus::done;
    bool backup = true;
  };

  // Records a run: each original is backed up, then replaced by its compressed bytes.
  KVArchivedTask record(const QString& name, const std::vector<File>& files, int minutesAgo = 0, bool restorable = true,
                        KVArchivedTaskKind kind = KVArchivedTaskKind::single) {
    KVArchivedTask task;
    task.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    task.createdAt = std::chrono::system_clock::now() - std::chrono::minutes(minutesAgo);
    task.kind = kind;
    task.displayName = name;
    task.restorable = restorable;
    for (const File& f : files) {
      const QString source = home.at("pictures/" + task.id.left(8) + "/" + f.name);
      writeFile(source, f.original);
      KVArchivedFile file;
      file.sourcePath = source;
      file.inputSize = static_cast<std::uint64_t>(f.original.size());
      file.outputSize = static_cast<std::uint64_t>(f.compressed.size());
      file.status = f.status;
      if (f.backup) {
        auto rel = archive->backupOriginal(QUrl::fromLocalFile(source), task.id, f.name);
        EXPECT_TRUE(rel.has_value());
        if (rel) file.backupRelPath = *rel;
      }
      writeFile(source, f.compressed);
      task.totalInput += file.inputSize;
      task.totalOutput += file.outputSize;
      task.files.push_back(file);
    }
    EXPECT_TRUE(archive->record(task).has_value());
    return task;
  }
  // Small runs "run <from>" onwards, each a minute older than the one before.
  void recordRuns(int n, int from = 0) {
    for (int i = from; i < from + n; ++i) record(QStringLiteral("run %1").arg(i), {{"a.png", "xxxx", "xx"}}, i);
  }

  QString root;
  KVArchiveStore store;
  std::shared_ptr<KVHistoryDatabase> db;
  std::unique_ptr<KVTaskArchive> archive;
};

}  // namespace kelvane::test
