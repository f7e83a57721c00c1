#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <utime.h>

#include "qt_test_files.h"
#include "task_archive.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

const QByteArray kOriginal = "the original bytes, longer than the output";
const QByteArray kOutput = "new bytes";
// The token of a process that is gone: its pending runs are leftovers.
const QString kGoneOwner = QStringLiteral("a process that was killed");

// How far a run got before it was cut off.
enum class Cut { planned, backedUp, noted, temporaryWritten, replaced, removedSource };

class RunReconcile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(at("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(at("config")));
    qputenv("XDG_STATE_HOME", QFile::encodeName(at("state")));
    store = KVArchiveStore{[root = at("data/Kelvane")] { return root; }};
    archive = std::make_unique<KVTaskArchive>(store, registry.open(store), KVHistorySource::finder);
    ASSERT_TRUE(archive->db());
  }

  QString at(const QString& relative) const { return home.path() + "/" + relative; }

  // Every ".kelvane-" temporary anywhere in the home (pictures and Originals alike).
  QStringList temporaries() const {
    QStringList found;
    QDirIterator it(home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      if (QFileInfo(path).fileName().startsWith(".kelvane-tmp-")) found << path;
    }
    return found;
  }

  // A one-file run of `source` into `destination`, taken as far as `cut`, the way the runs do it.
  void runUntil(const QString& id, const QString& source, const QString& destination, Cut cut, bool backup = true) {
    test::writeFile(source, kOriginal);
    KVArchivedTask planned;
    planned.id = id;
    planned.createdAt = std::chrono::system_clock::now();
    planned.displayName = QFileInfo(source).fileName();
    planned.files.push_back({source,
                             backup ? std::optional<QString>(QFileInfo(source).fileName()) : std::nullopt,
                             static_cast<std::uint64_t>(kOriginal.size()),
                             static_cast<std::uint64_t>(kOriginal.size()),
                             KVArchivedFileStatus::failed,
                             {},
                             {},
                             {}});
    ASSERT_TRUE(archive->beginRun(planned));
    if (cut == Cut::planned) return;
    if (backup) {
      ASSERT_TRUE(archive->backupOriginal(QUrl::fromLocalFile(source), id, QFileInfo(source).fileName()));
    }
    if (cut == Cut::backedUp) return;
    const auto temporary = archive->noteWrite(id, 0, destination, kOutput);
    ASSERT_TRUE(temporary && *temporary);
    if (cut == Cut::noted) return;
    const QString temporaryPath = QFileInfo(destination).path() + "/" + **temporary;
    test::writeFile(temporaryPath, kOutput);
    if (cut == Cut::temporaryWritten) return;
    ASSERT_TRUE(QFile::exists(destination) ? QFile::remove(destination) : true);
    ASSERT_TRUE(QFile::rename(temporaryPath, destination));
    if (cut == Cut::replaced) return;
    ASSERT_TRUE(QFile::remove(source));
  }

  QTemporaryDir home;
  KVArchiveStore store;
  KVHistoryDatabaseRegistry registry;
  std::unique_ptr<KVTaskArchive> archive;
};

// A run cut off at each step, in place and as a conversion: afterwards the user's file is the
// original or the complete new one, no temporary is left, a run that changed nothing is gone with
// its copy, and a run that changed a file is complete and restores it byte for byte.
TEST_F(RunReconcile, EveryCutEndsConsistent) {
  struct Case {
    const char* name;
    bool conversion;
    Cut cut;
    bool landed;
  };
  const Case cases[] = {
      {"in place, planned", false, Cut::planned, false},
      {"in place, backed up", false, Cut::backedUp, false},
      {"in place, noted", false, Cut::noted, false},
      {"in place, temporary written", false, Cut::temporaryWritten, false},
      {"in place, replaced", false, Cut::replaced, true},
      {"conversion, backed up", true, Cut::backedUp, false},
      {"conversion, temporary written", true, Cut::temporaryWritten, false},
      {"conversion, new file placed", true, Cut::replaced, true},
      {"conversion, original removed", true, Cut::removedSource, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString id = QStringLiteral("run-%1").arg(++n);
    const QString source = at(QStringLiteral("pictures/%1/a.png").arg(n));
    const QString destination = c.conversion ? at(QStringLiteral("pictures/%1/a.webp").arg(n)) : source;
    runUntil(id, source, destination, c.cut);

    // This process's own runs are still going: left alone.
    EXPECT_EQ(archive->reconcile(std::chrono::system_clock::now()), KVReconcileReport{});
    EXPECT_EQ(archive->db()->pendingRuns().size(), 1u);

    const KVReconcileReport report = archive->reconcile(std::chrono::system_clock::now(), kGoneOwner);
    EXPECT_EQ(report.completedRuns, c.landed ? 1 : 0);
    EXPECT_EQ(report.droppedRuns, c.landed ? 0 : 1);
    EXPECT_EQ(report.removedTemporaries, c.cut == Cut::temporaryWritten ? 1 : 0);
    EXPECT_EQ(report.finishedRemovals, c.conversion && c.cut == Cut::replaced ? 1 : 0);
    EXPECT_TRUE(archive->db()->pendingRuns().empty());
    EXPECT_EQ(temporaries(), QStringList());

    if (!c.landed) {
      EXPECT_EQ(test::readFile(source), kOriginal);
      EXPECT_EQ(QFileInfo::exists(destination), !c.conversion);
      EXPECT_FALSE(archive->db()->containsTask(id).value_or(true));
      EXPECT_FALSE(QFileInfo::exists(store.originalsDirectory() + "/" + id));
      continue;
    }
    EXPECT_EQ(test::readFile(destination), kOutput);
    EXPECT_EQ(QFileInfo::exists(source), !c.conversion);
    const auto task = archive->db()->task(id);
    ASSERT_TRUE(task);
    EXPECT_TRUE(task->restorable);
    ASSERT_EQ(task->files.size(), 1u);
    EXPECT_EQ(task->files[0].status, KVArchivedFileStatus::done);
    EXPECT_EQ(task->files[0].outputSize, static_cast<std::uint64_t>(kOutput.size()));
    EXPECT_EQ(task->totalOutput, static_cast<std::uint64_t>(kOutput.size()));
    EXPECT_EQ(archive->restore(id), KVRestoreOutcome::restored(1, 0));
    EXPECT_EQ(test::readFile(source), kOriginal);
    EXPECT_TRUE(archive->db()->notedRestores().empty());
  }
}

// A restore cut off leaves its temporary file beside the user's; the next start removes it and the
// run stays restorable.
TEST_F(RunReconcile, ARestoreCutOffLeavesNoTemporary) {
  const QString source = at("pictures/a.png");
  runUntil("run", source, source, Cut::replaced);
  KVArchivedTask run = archive->db()->pendingRuns().front().task;
  run.files[0].status = KVArchivedFileStatus::done;
  run.restorable = true;
  ASSERT_TRUE(archive->record(run));
  ASSERT_TRUE(archive->db()->noteRestore("run", kGoneOwner, {{0, ".kelvane-restore-CUT"}}));
  test::writeFile(at("pictures/.kelvane-restore-CUT"), kOriginal);

  EXPECT_EQ(archive->reconcile(std::chrono::system_clock::now(), QStringLiteral("this one")).removedRestoreTemporaries,
            1);
  EXPECT_FALSE(QFileInfo::exists(at("pictures/.kelvane-restore-CUT")));
  EXPECT_TRUE(archive->db()->notedRestores().empty());
  EXPECT_EQ(archive->restore("run"), KVRestoreOutcome::restored(1, 0));
  EXPECT_EQ(test::readFile(source), kOriginal);
}

// A conversion that landed on a numbered name (the wanted one was taken) is found there; the
// file that held the wanted name is not touched.
TEST_F(RunReconcile, AConversionIsFoundUnderItsNumberedName) {
  const QString source = at("pictures/a.png");
  const QString wanted = at("pictures/a.webp");
  test::writeFile(wanted, "someone else's picture");
  test::writeFile(at("pictures/a-1.webp"), "another one");
  runUntil("run", source, wanted, Cut::noted);
  test::writeFile(at("pictures/a-2.webp"), kOutput);

  const KVReconcileReport report = archive->reconcile(std::chrono::system_clock::now(), kGoneOwner);
  EXPECT_EQ(report.completedRuns, 1);
  EXPECT_EQ(report.finishedRemovals, 1);
  EXPECT_FALSE(QFileInfo::exists(source));
  EXPECT_EQ(test::readFile(wanted), "someone else's picture");
  EXPECT_EQ(test::readFile(at("pictures/a-1.webp")), "another one");
  ASSERT_TRUE(archive->db()->task("run"));
}

// The original of a landed conversion goes only while it matches its copy: a file changed since
// stays, and so does the copy.
TEST_F(RunReconcile, AChangedOriginalIsNeverRemoved) {
  const QString source = at("pictures/a.png");
  runUntil("run", source, at("pictures/a.webp"), Cut::replaced);
  test::writeFile(source, "edited by the user since");
  const KVReconcileReport report = archive->reconcile(std::chrono::system_clock::now(), kGoneOwner);
  EXPECT_EQ(report.finishedRemovals, 0);
  EXPECT_EQ(test::readFile(source), "edited by the user since");
  EXPECT_TRUE(QFileInfo::exists(store.originalsDirectory() + "/run/a.png"));
}

// A copy without a row is removed once it is a day old, with its folder; a younger one, or one a
// run names, stays. Folders outside Originals are never looked at.
TEST_F(RunReconcile, OldCopiesWithoutARunAreRemoved) {
  runUntil("named", at("pictures/n.png"), at("pictures/n.png"), Cut::replaced);
  KVArchivedTask named = archive->db()->pendingRuns().front().task;
  named.files[0].status = KVArchivedFileStatus::done;
  ASSERT_TRUE(archive->record(named));
  test::writeFile(store.originalsDirectory() + "/old-orphan/x.png", "x");
  test::writeFile(store.originalsDirectory() + "/young-orphan/x.png", "y");
  const auto now = std::chrono::system_clock::now();
  const auto age = [&](const QString& path, std::chrono::hours hours) {
    const auto then = std::chrono::duration_cast<std::chrono::seconds>((now - hours).time_since_epoch()).count();
    const utimbuf times{static_cast<time_t>(then), static_cast<time_t>(then)};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
  };
  age(store.originalsDirectory() + "/old-orphan", 25h);
  age(store.originalsDirectory() + "/young-orphan", 23h);
  age(store.originalsDirectory() + "/named", 100h);

  EXPECT_EQ(archive->reconcile(now).removedOrphans, 1);
  EXPECT_FALSE(QFileInfo::exists(store.originalsDirectory() + "/old-orphan"));
  EXPECT_TRUE(QFileInfo::exists(store.originalsDirectory() + "/young-orphan/x.png"));
  EXPECT_TRUE(QFileInfo::exists(store.originalsDirectory() + "/named/n.png"));
}

// Copies to the save folder have no backup: a landed copy is kept as done, an unfinished one
// leaves nothing.
TEST_F(RunReconcile, SaveFolderCopiesKeepTheirLandedFiles) {
  runUntil("landed", at("pictures/a.png"), at("saved/a.png"), Cut::replaced, false);
  runUntil("cut", at("pictures/b.png"), at("saved/b.png"), Cut::temporaryWritten, false);
  const KVReconcileReport report = archive->reconcile(std::chrono::system_clock::now(), kGoneOwner);
  EXPECT_EQ(report.completedRuns, 1);
  EXPECT_EQ(report.droppedRuns, 1);
  EXPECT_EQ(test::readFile(at("saved/a.png")), kOutput);
  EXPECT_EQ(test::readFile(at("pictures/a.png")), kOriginal);
  EXPECT_FALSE(QFileInfo::exists(at("saved/b.png")));
  EXPECT_EQ(temporaries(), QStringList());
  const auto landed = archive->db()->task("landed");
  ASSERT_TRUE(landed);
  EXPECT_FALSE(landed->restorable);
}

}  // namespace
}  // namespace kelvane
