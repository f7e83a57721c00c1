/*
 * Runs backup, record, restore, purge and delete of compression runs against real files, links,
 * pipes and an SQLite history inside a temporary home folder. A typical test builds an archive
 * from the fixture's store and registry, copies an original into the store and replaces the
 * source. It then records a task whose files name their copies by relative path, and compares the
 * outcome, the history row and the bytes on disk. A derived fixture writes task files in an older
 * JSON form, which opening the registry brings into the database, so they have to be in place
 * before that call. Operations that might block or read without end run on a helper thread or in a
 * child process.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "archive_files.h"
#include "l10n.h"
#include "qt_test_files.h"
#include "task_archive.h"

namespace kelvane {
namespace {

using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

using test::readFile;
using test::writeFile;

// lstat reports a link's own mode, not its target's. The zeroed struct makes a missing path come
// out as 0, so a comparison with 0700 or 0640 fails plainly instead of reading leftover stack
// bytes.
mode_t modeOf(const QString& path) {
  struct stat st {};
  ::lstat(QFile::encodeName(path).constData(), &st);
  // The mask drops the file type and keeps the permission, set-id and sticky bits: a regular
  // file's 0100640 becomes 0640.
  return st.st_mode & 07777;
}

// Looks at the directory entry itself, so a link whose target is gone still counts, where
// QFileInfo::exists would follow it and answer false. A path that cannot be examined counts as no
// link.
bool isSymlink(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Every file below a folder (links not followed) with its bytes, to show that nothing changed.
std::map<QString, QByteArray> snapshot(const QString& folder) {
  // Keyed by full path, so an added, removed or renamed entry makes two snapshots differ just as
  // changed bytes do.
  std::map<QString, QByteArray> out;
  // Hidden brings in dot files such as leftover temporaries, and System brings in pipes and broken
  // links, which Qt leaves out by default.
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    // SQLite may touch its write-ahead log and shared-memory files even for reads, so including
    // them would make two equal states look different.
    if (path.endsWith("-wal") || path.endsWith("-shm")) continue;
    // The link test has to come first: isDir and readFile both follow links, so a linked folder
    // would pass for a real one and a linked file would be read through.
    out[path] = isSymlink(path) ? QByteArray("link") : QFileInfo(path).isDir() ? QByteArray("dir") : readFile(path);
  }
  return out;
}

// Runs `call` on its own thread and answers whether it returned within a few seconds. A call that
// did not is stuck on one of `pipes`: the test fails, and each pipe gets a writer that comes and
// goes, so the blocked open returns, reads the end of the data and the call can finish.
bool returnsPromptly(const std::function<void()>& call, const QStringList& pipes) {
  // The packaged task carries an exception from the worker thread into the future instead of
  // letting it end the process. The future has to be taken before the task is moved into the
  // thread.
  std::packaged_task<void()> task(call);
  auto finished = task.get_future();
  std::thread worker(std::move(task));
  const bool prompt = finished.wait_for(3s) == std::future_status::ready;
  // For a prompt call the first check finds the future ready and the body is skipped. For a stuck
  // one the pipes are poked about every 50 ms until the call has got past them, which may take
  // several rounds if it opens more than one.
  while (finished.wait_for(50ms) != std::future_status::ready) {
    for (const QString& pipe : pipes) {
      // Without O_NONBLOCK this open would itself wait for a reader. With it, a pipe nobody is
      // reading gives -1, as does a path that does not exist yet, and the loop moves on.
      const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  // A joinable thread must be joined before it is destroyed. After that, get() rethrows whatever
  // the call threw, now on the test's own thread. Since the worker has ended here, callers may let
  // `call` write to their locals by reference.
  worker.join();
  finished.get();
  return prompt;
}

// Returns void because gtest's fatal assertions need that. A failure ends this helper, not the
// test that called it.
void makePipe(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0) << qPrintable(path);
}

void makeLink(const QString& target, const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0)
      << qPrintable(path);
}

// Caps the process's data (heap and private mappings) at what it uses now plus `extra` bytes, so
// an endless read ends in a failed allocation instead of taking the machine's memory. Unlike the
// address space, the data size leaves room for the sanitizers' shadow memory, which is mapped at
// start.
void limitMemory(rlim_t extra) {
  rlim_t used = 0;
  QFile status("/proc/self/status");
  if (status.open(QIODevice::ReadOnly)) {
    // The line has the form "VmData:    1234 kB": mid(7) cuts the label, trimming removes the
    // padding, and the first field times 1024 gives bytes, here 1,263,616. If the file cannot be
    // opened, `used` stays 0 and the cap is `extra` alone.
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("VmData:")) used = line.mid(7).trimmed().split(' ').first().toULongLong() * 1024;
  }
  // The hard limit is lowered together with the soft one, which an unprivileged process cannot
  // undo, so this belongs in a child process that ends soon afterwards.
  const rlimit limit{used + extra, used + extra};
  ::setrlimit(RLIMIT_DATA, &limit);
}

// Gives a test its own home folder with a store and a connection registry rooted in it, so tests
// share no files or history rows.
class TaskArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    // Archives and settings made through live() take no path, so these variables decide where they
    // read and write. They have to be set before such a call, or it would work in the real user's
    // folders.
    qputenv("XDG_DATA_HOME", QFile::encodeName(at("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(at("config")));
    // The lambda owns the finished path, so the store can be copied and used without referring
    // back to the fixture.
    store = KVArchiveStore{[root = at("data/Kelvane")] { return root; }};
  }

  QString at(const QString& relative) const { return home.path() + "/" + relative; }
  QString root() const { return store.rootDirectory(); }
  QString originals(const QString& rest = {}) const {
    return store.originalsDirectory() + (rest.isEmpty() ? "" : "/" + rest);
  }

  // Archives made in one test share a connection, because the registry hands out the one it
  // already has for this store. The default source shows up in the history: taskOf builds tasks as
  // manual, and recording them through this archive stores finder.
  KVTaskArchive archive(KVHistorySource source = KVHistorySource::finder) {
    return KVTaskArchive(store, registry.open(store), source);
  }

  // Writes `original` at the source path, backs it up, then replaces the file with `replaced`,
  // the way an in-place run does.
  KVArchivedFile backedUp(const KVTaskArchive& a, const QString& taskID, const QString& relative,
                          const QByteArray& original, const QByteArray& replaced) {
    KVArchivedFile f;
    f.sourcePath = at("pictures/" + relative);
    writeFile(f.sourcePath, original);
    // Has to run between the two writes, since it copies the bytes the source holds at that
    // moment; after the second write the copy would hold the replacement.
    auto stored = a.backupOriginal(QUrl::fromLocalFile(f.sourcePath), taskID, relative);
    EXPECT_TRUE(stored) << (stored ? "" : stored.error().toStdString());
    // On a failed backup the test is marked failed but goes on, with the path set to an empty
    // string. That differs from an unset path, which means the file has no copy.
    f.backupRelPath = stored.value_or(QString());
    writeFile(f.sourcePath, replaced);
    f.inputSize = static_cast<std::uint64_t>(original.size());
    f.outputSize = static_cast<std::uint64_t>(replaced.size());
    return f;
  }

  static KVArchivedTask taskOf(const QString& id, Clock::time_point created, std::vector<KVArchivedFile> files,
                               KVHistorySource source = KVHistorySource::manual) {
    KVArchivedTask t;
    t.id = id;
    t.createdAt = created;
    // Reads the size before `files` is moved from below. A task with no files or one file is
    // single, from two files on it is a folder.
    t.kind = files.size() > 1 ? KVArchivedTaskKind::folder : KVArchivedTaskKind::single;
    t.displayName = id;
    t.files = std::move(files);
    t.source = source;
    // Sums over t.files, because the parameter was emptied by the move. For the purge test's
    // old.png this adds 12 bytes of input ("old original") and 1 byte of output ("o").
    for (const auto& f : t.files) {
      t.totalInput += f.inputSize;
      t.totalOutput += f.outputSize;
    }
    return t;
  }

  // The names start with a dot, so without QDir::Hidden the list would be empty even with
  // leftovers present. A folder that does not exist also gives an empty list.
  QStringList restoreTemporaries(const QString& folder) const {
    return QDir(folder).entryList({".kelvane-restore-*", ".kelvane-tmp-*"}, QDir::Files | QDir::Hidden);
  }

  // Declared first and therefore destroyed last: the folder is removed after the store and the
  // registry that work inside it are gone.
  QTemporaryDir home;
  KVArchiveStore store;
  KVHistoryDatabaseRegistry registry;
};

TEST_F(TaskArchive, RecordRestoreTwicePartlyAndDelete) {
  const auto a = archive();
  ASSERT_TRUE(a.db());
  EXPECT_EQ(modeOf(root()), 0700u);

  KVArchivedFile one = backedUp(a, "T1", "one.png", "original one", "small 1");
  KVArchivedFile two = backedUp(a, "T1", "album/two.png", "original two", "small 2");
  ::chmod(QFile::encodeName(one.sourcePath).constData(), 0640);
  // Has no backup path, so it counts neither as restored nor as failed: the full restores below
  // report (2, 0) for a run of three files.
  KVArchivedFile skipped;
  skipped.sourcePath = at("pictures/three.png");
  skipped.status = KVArchivedFileStatus::skipped;
  writeFile(skipped.sourcePath, "untouched three");
  const KVArchivedTask task = taskOf("T1", Clock::now(), {one, two, skipped});
  ASSERT_TRUE(a.record(task));
  EXPECT_EQ(readFile(originals("T1/one.png")), "original one");
  EXPECT_EQ(readFile(originals("T1/album/two.png")), "original two");
  EXPECT_EQ(modeOf(originals()), 0700u);
  // taskOf made the task as manual; recording replaced that with the archive's own source.
  EXPECT_EQ(a.db()->task("T1")->source, KVHistorySource::finder);
  const auto recorded = a.db()->task("T1");
  ASSERT_TRUE(recorded && recorded->restorable);

  // Twice in a row, fully: each time both originals come back, and the run stays as it was.
  for (int round = 0; round < 2; ++round) {
    // Puts just one file back to its compressed state. In the second round one.png already holds
    // its original, yet it is written and counted again, so the result stays (2, 0).
    writeFile(two.sourcePath, "small again");
    EXPECT_EQ(a.restore("T1"), KVRestoreOutcome::restored(2, 0)) << round;
    EXPECT_EQ(readFile(one.sourcePath), "original one");
    EXPECT_EQ(readFile(two.sourcePath), "original two");
    EXPECT_EQ(modeOf(one.sourcePath), 0640u) << "the replaced file's mode is kept";
    EXPECT_EQ(readFile(skipped.sourcePath), "untouched three");
    EXPECT_EQ(a.db()->task("T1"), recorded) << "a restore changes nothing in the history";
    EXPECT_EQ(readFile(originals("T1/one.png")), "original one");
    EXPECT_TRUE(restoreTemporaries(at("pictures")).isEmpty());
    EXPECT_TRUE(restoreTemporaries(at("pictures/album")).isEmpty());
  }

  // Partly: one copy is gone, and the other file's folder no longer exists.
  a.discardBackup("T1", "one.png");
  EXPECT_FALSE(QFile::exists(originals("T1/one.png")));
  EXPECT_TRUE(QFile::exists(originals("T1/album/two.png"))) << "discarding one of two keeps the task's folder";
  // Known compressed bytes, so that the check after the partial restore can tell an untouched file
  // from one that was overwritten or emptied.
  writeFile(one.sourcePath, "small 1");
  ASSERT_TRUE(QDir(at("pictures/album")).removeRecursively());
  // The first number counts files put back, the second those that failed. album/two.png returns
  // although its folder has to be made again, and one.png fails because its copy was discarded;
  // one failure does not stop the other file.
  EXPECT_EQ(a.restore("T1"), KVRestoreOutcome::restored(1, 1));
  EXPECT_EQ(readFile(two.sourcePath), "original two");
  EXPECT_EQ(modeOf(two.sourcePath), modeOf(originals("T1/album/two.png")))
      << "a file that was gone takes its copy's mode";
  EXPECT_EQ(readFile(one.sourcePath), "small 1");
  EXPECT_EQ(a.db()->task("T1"), recorded);

  // Delete: the run leaves the history and its copies leave the disk.
  a.deleteTask("T1");
  EXPECT_FALSE(a.db()->task("T1"));
  EXPECT_FALSE(QFileInfo::exists(originals("T1")));
  EXPECT_TRUE(a.db()->allTasks().empty());
  EXPECT_EQ(a.restore("T1"), KVRestoreOutcome::noBackup());
}

TEST_F(TaskArchive, BackupsReplaceEarlierCopiesAndDiscardingTheLastRemovesTheFolder) {
  const auto a = archive();
  backedUp(a, "T", "x.png", "first", "small");
  backedUp(a, "T", "x.png", "second", "small");
  EXPECT_EQ(readFile(originals("T/x.png")), "second");
  backedUp(a, "T", "deep/er/y.png", "why", "small");
  // Has to remove T/deep/er and then T/deep once they are empty, but stop at T, which still holds
  // x.png.
  a.discardBackup("T", "deep/er/y.png");
  EXPECT_FALSE(QFileInfo::exists(originals("T/deep"))) << "no empty folders are left behind";
  EXPECT_TRUE(QFileInfo(originals("T")).isDir());
  a.discardBackup("T", "x.png");
  EXPECT_FALSE(QFileInfo::exists(originals("T")));
  // With the last copy gone the task's folder goes too, but the clean-up must not climb further
  // and take the folder that holds all tasks.
  EXPECT_TRUE(QFileInfo(originals()).isDir());
  EXPECT_TRUE(restoreTemporaries(originals("T")).isEmpty());

  // A missing original is the caller's error, not an empty copy.
  auto missing = a.backupOriginal(QUrl::fromLocalFile(at("nowhere.png")), "T", "n.png");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().contains(at("nowhere.png")));
  EXPECT_FALSE(QFileInfo::exists(originals("T/n.png")));
}

// Files of one run are backed up and discarded side by side: a discard takes the run's folders
// away while they are empty, which must not make a backup made at that moment fail.
TEST_F(TaskArchive, ABackupBesideADiscardOfAnotherCopySucceeds) {
  const auto a = archive();
  writeFile(at("pictures/one.png"), "one");
  writeFile(at("pictures/two.png"), "two");
  constexpr int kRounds = 300;
  // Both threads use the same folders T/deep/0, T/deep/1 and so on with different file names, so
  // one thread's discard can remove a folder the other has just made and is about to write into.
  const auto backUpAndDiscard = [&](const QString& name) {
    int failed = 0;
    QString firstError;
    for (int i = 0; i < kRounds; ++i) {
      const QString relative = "deep/" + QString::number(i) + "/" + name;
      const auto stored = a.backupOriginal(QUrl::fromLocalFile(at("pictures/" + name)), "T", relative);
      if (!stored) {
        // The increment yields the old value, so the text of the first failure is kept while later
        // ones are just counted.
        if (failed++ == 0) firstError = stored.error();
        continue;
      }
      a.discardBackup("T", relative);
    }
    return std::make_pair(failed, firstError);
  };
  // The async policy forces a second thread. With the default policy the work might be put off
  // until get(), and the two loops would run one after the other without meeting.
  auto other = std::async(std::launch::async, backUpAndDiscard, QStringLiteral("two.png"));
  const auto [failedHere, errorHere] = backUpAndDiscard(QStringLiteral("one.png"));
  const auto [failedThere, errorThere] = other.get();
  EXPECT_EQ(failedHere, 0) << errorHere.toStdString();
  EXPECT_EQ(failedThere, 0) << errorThere.toStdString();
  EXPECT_FALSE(QFileInfo::exists(originals("T"))) << "the last discard leaves no folder";
}

TEST_F(TaskArchive, PurgeExpiresRunsOlderThanTheCutOff) {
  const auto a = archive();
  // A fixed instant, 19,675 days and some hours after 1970. The 7-day cut-off is therefore an
  // ordinary date, while the retentions of 200,000 days and more further down reach back before
  // 1970.
  const Clock::time_point now = Clock::time_point(1'700'000'000'000ms);
  const auto cutoff = now - 7 * 24h;
  KVArchivedFile old = backedUp(a, "old", "old.png", "old original", "o");
  KVArchivedFile edge = backedUp(a, "edge", "edge.png", "edge original", "e");
  // The two runs sit on either side of the boundary: one millisecond before the cut-off expires,
  // exactly at it does not, so the comparison has to be strict.
  ASSERT_TRUE(a.record(taskOf("old", cutoff - 1ms, {old})));
  ASSERT_TRUE(a.record(taskOf("edge", cutoff, {edge})));

  const auto before = snapshot(root());
  // Zero or negative days switch expiry off. Treated as a real retention, 0 would put the cut-off
  // at `now` and remove both runs.
  EXPECT_EQ(a.purgeExpired(0, now), 0);
  EXPECT_EQ(a.purgeExpired(-1, now), 0);
  EXPECT_EQ(snapshot(root()), before);
  EXPECT_TRUE(a.db()->task("old")->restorable);

  // Counts runs, not files. Repeating the call below gives 0, because a run that has already
  // expired is not counted a second time.
  EXPECT_EQ(a.purgeExpired(7, now), 1);
  EXPECT_FALSE(QFileInfo::exists(originals("old")));
  EXPECT_FALSE(a.db()->task("old")->restorable) << "the run stays in the history";
  EXPECT_TRUE(QFileInfo::exists(originals("edge/edge.png"))) << "a run made exactly at the cut-off stays";
  EXPECT_TRUE(a.db()->task("edge")->restorable);
  EXPECT_EQ(a.purgeExpired(7, now), 0);

  // A retention of many centuries reaches back before 1970: nothing recent expires, and the
  // largest stored number does not wrap around into the future.
  for (const int days : {200'000, 2'000'000, INT_MAX}) EXPECT_EQ(a.purgeExpired(days, now), 0) << days;
  EXPECT_TRUE(a.db()->task("edge")->restorable);
  EXPECT_TRUE(QFileInfo::exists(originals("edge/edge.png")));

  // Expired even when its folder shows up again.
  writeFile(originals("old/old.png"), "stray");
  // The recorded state decides, not the files found on disk, and the answer is expired, distinct
  // from the noBackup given for a run without copies.
  EXPECT_EQ(a.restore("old"), KVRestoreOutcome::expired());
  EXPECT_EQ(readFile(old.sourcePath), "o");
}

TEST_F(TaskArchive, NothingToRestoreAndSources) {
  auto a = archive(KVHistorySource::automatic);
  // The backup path is left unset, as for a file that was never copied, so the runs below exist in
  // the history but have nothing to bring back.
  KVArchivedFile noCopy;
  noCopy.sourcePath = at("pictures/a.png");
  ASSERT_TRUE(a.record(taskOf("manual", Clock::now(), {noCopy}, KVHistorySource::manual)));
  ASSERT_TRUE(a.record(taskOf("finder", Clock::now(), {noCopy}, KVHistorySource::finder)));
  ASSERT_TRUE(a.record(taskOf("empty", Clock::now(), {})));
  // Manual gives way to the archive's source, while a task that already says finder keeps it.
  EXPECT_EQ(a.db()->task("manual")->source, KVHistorySource::automatic);
  EXPECT_EQ(a.db()->task("finder")->source, KVHistorySource::finder);
  EXPECT_EQ(a.restore("manual"), KVRestoreOutcome::noBackup()) << "no file has a copy";
  EXPECT_EQ(a.restore("empty"), KVRestoreOutcome::noBackup());
  EXPECT_EQ(a.restore("unknown"), KVRestoreOutcome::noBackup());

  // Without a database: recording fails with the unavailable text, the rest does what it can.
  KVTaskArchive none(store, nullptr, KVHistorySource::manual);
  auto recorded = none.record(taskOf("x", Clock::now(), {}));
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error().message(), l10n::localizedString("desktop.hist.errUnavailable"));
  // If the lookup handed back the key itself, both sides of the comparison above would agree. This
  // check demands a real text.
  EXPECT_NE(recorded.error().message(), "desktop.hist.errUnavailable");
  EXPECT_EQ(none.restore("manual"), KVRestoreOutcome::noBackup());
  EXPECT_EQ(none.purgeExpired(30, Clock::now()), 0);
  // Copying and deleting originals work on the folder alone, so they have to succeed without a
  // history.
  backedUp(none, "gone", "g.png", "g", "h");
  none.deleteTask("gone");
  EXPECT_FALSE(QFileInfo::exists(originals("gone")));
}

// Rows that name a task id or backup path leading out of a task's folder touch nothing outside
// the Originals folder: neither restore, purge nor delete reads, writes or removes anything there.
TEST_F(TaskArchive, HostileRowsStayInsideOriginals) {
  const auto a = archive();
  backedUp(a, "real", "keep.png", "kept copy", "k");
  // Bait at the places the rows below lead to. From a task folder T, "../x" ends beside the tasks,
  // "../../x" one level above the Originals folder, and "pictures/../x" ends in the home folder
  // itself. Each file has its own text, so a stray read would show where it came from.
  writeFile(root() + "/x", "secret outside");
  writeFile(at("x"), "secret further out");
  writeFile(root() + "/canary.txt", "canary");
  writeFile(originals("x"), "beside the tasks");

  // Gives a row its own destination file with known content, so a restore that followed the bad
  // path would change that file.
  auto rowWith = [&](const QString& relative, const QString& dest) {
    KVArchivedFile f;
    f.sourcePath = at("pictures/" + dest);
    f.backupRelPath = relative;
    writeFile(f.sourcePath, "current " + dest.toUtf8());
    return f;
  };
  // The first four rows go astray through the task id: ".." leads above Originals, while ".", the
  // empty id and "real/.." lead to Originals itself and so to the x beside the tasks. The others
  // use the plain id T with a bad relative path; "a/../../../x" cancels its own "a" and then
  // climbs two levels. The empty path and "./x" climb nowhere but are refused as well.
  const std::vector<std::pair<QString, KVArchivedFile>> rows = {
      {"..", rowWith("x", "a.png")},
      {".", rowWith("x", "b.png")},
      {"", rowWith("x", "c.png")},
      {"real/..", rowWith("x", "d.png")},
      {"T", rowWith("../../x", "e.png")},
      {"T", rowWith("../x", "f.png")},
      {"T", rowWith("/etc/hostname", "g.png")},
      {"T", rowWith("a/../../../x", "h.png")},
      {"T", rowWith("", "i.png")},
      {"T", rowWith("./x", "j.png")},
  };
  // Recording is done per task, so rows with the same id are gathered first: the ten rows become
  // five tasks, T holding six files. Restoring T must then report (0, 6).
  std::map<QString, std::vector<KVArchivedFile>> byTask;
  for (const auto& [id, file] : rows) byTask[id].push_back(file);
  // Far older than the 30 days used in the purge below, so these runs are due while "real",
  // recorded with the current time, is not.
  const auto old = Clock::now() - 400 * 24h;
  for (const auto& [id, fs] : byTask) ASSERT_TRUE(a.record(taskOf(id, old, fs))) << id.toStdString();

  const auto before = snapshot(home.path());
  for (const auto& [id, fs] : byTask) {
    EXPECT_EQ(a.restore(id), KVRestoreOutcome::restored(0, static_cast<int>(fs.size()))) << id.toStdString();
  }
  EXPECT_EQ(snapshot(home.path()), before) << "restores read and wrote nothing";

  // A source path with ".." is not written through either.
  KVArchivedFile sneaky;
  sneaky.sourcePath = at("pictures/../x");
  // The copy itself is valid and exists, so the failure counted here comes from the source path
  // alone.
  sneaky.backupRelPath = "keep.png";
  ASSERT_TRUE(a.record(taskOf("real", Clock::now(), {sneaky})));
  EXPECT_EQ(a.restore("real"), KVRestoreOutcome::restored(0, 1));
  EXPECT_EQ(readFile(at("x")), "secret further out");

  // Five runs expire in the history although their ids or paths are refused on disk; the bad rows
  // must not stop the purge or make it fail.
  EXPECT_EQ(a.purgeExpired(30, Clock::now()), static_cast<int>(byTask.size()));
  for (const auto& [id, fs] : byTask) a.deleteTask(id);
  a.discardBackup("..", "x");
  a.discardBackup("T", "../x");
  EXPECT_EQ(readFile(root() + "/x"), "secret outside");
  EXPECT_EQ(readFile(at("x")), "secret further out");
  EXPECT_EQ(readFile(root() + "/canary.txt"), "canary");
  EXPECT_EQ(readFile(originals("x")), "beside the tasks");
  EXPECT_EQ(readFile(originals("real/keep.png")), "kept copy");
  EXPECT_TRUE(QFile::exists(store.databasePath()));
  // The rows themselves do go, so a run with an unusable id can still be cleared from the history.
  for (const auto& [id, fs] : byTask) EXPECT_FALSE(a.db()->task(id)) << id.toStdString();

  // The same names given to a backup are refused before anything is written.
  for (const auto& [id, relative] :
       std::vector<std::pair<QString, QString>>{{"..", "y"}, {"T", "../../y"}, {"T", "/tmp/y"}}) {
    auto made = a.backupOriginal(QUrl::fromLocalFile(at("pictures/a.png")), id, relative);
    EXPECT_FALSE(made) << id.toStdString() << " " << relative.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(root() + "/y"));
  EXPECT_FALSE(QFileInfo::exists(at("y")));
}

TEST_F(TaskArchive, LinksInsideOriginalsAreNeverFollowed) {
  const auto a = archive();
  writeFile(at("outside/canary.png"), "canary");
  writeFile(at("outside/sub/deep.png"), "deep canary");
  KVArchivedFile f = backedUp(a, "T", "real.png", "real original", "r");
  ASSERT_EQ(
      ::symlink(QFile::encodeName(at("outside")).constData(), QFile::encodeName(originals("T/linked")).constData()), 0);
  ASSERT_EQ(::symlink(QFile::encodeName(at("outside/canary.png")).constData(),
                      QFile::encodeName(originals("T/file.png")).constData()),
            0);

  // A backup path through the link is neither read from, written to nor removed from.
  KVArchivedFile through;
  through.sourcePath = at("pictures/through.png");
  through.backupRelPath = "linked/canary.png";
  writeFile(through.sourcePath, "now");
  KVArchivedFile viaFileLink;
  viaFileLink.sourcePath = at("pictures/via.png");
  viaFileLink.backupRelPath = "file.png";
  writeFile(viaFileLink.sourcePath, "now");
  ASSERT_TRUE(a.record(taskOf("T", Clock::now(), {f, through, viaFileLink})));
  // One success and two failures: real.png comes back, while the linked folder and the linked file
  // are refused, although both lead to a readable file.
  EXPECT_EQ(a.restore("T"), KVRestoreOutcome::restored(1, 2));
  EXPECT_EQ(readFile(through.sourcePath), "now");
  EXPECT_EQ(readFile(viaFileLink.sourcePath), "now");
  EXPECT_FALSE(a.backupOriginal(QUrl::fromLocalFile(f.sourcePath), "T", "linked/new.png"));
  EXPECT_FALSE(QFileInfo::exists(at("outside/new.png")));
  a.discardBackup("T", "linked/canary.png");
  EXPECT_EQ(readFile(at("outside/canary.png")), "canary");

  // A task folder that is itself a link is unlinked, not emptied.
  ASSERT_EQ(::symlink(QFile::encodeName(at("outside")).constData(), QFile::encodeName(originals("L")).constData()), 0);
  // No run "L" was recorded, so this also shows that deleting clears the folder entry without a
  // history row.
  a.deleteTask("L");
  EXPECT_FALSE(isSymlink(originals("L")));

  // T still holds a link to the outside folder and one to a file in it. A removal that walked
  // through them would take the canaries checked next.
  a.deleteTask("T");
  EXPECT_FALSE(QFileInfo::exists(originals("T")));
  EXPECT_EQ(readFile(at("outside/canary.png")), "canary");
  EXPECT_EQ(readFile(at("outside/sub/deep.png")), "deep canary");
}

TEST_F(TaskArchive, PipesDevicesAndFoldersAreRefusedWithoutBlocking) {
  const auto a = archive();
  makePipe(at("pictures/pipe.png"));
  // Reading /dev/zero does not block but has no end, so the time limit catches it as surely as it
  // catches the pipe.
  makeLink("/dev/zero", at("pictures/zero.png"));
  QDir().mkpath(at("pictures/folder.png"));
  // The second pipe is made further down. Listing it already does no harm, as a path that cannot
  // be opened is passed over.
  const QStringList pipes{at("pictures/pipe.png"), originals("T/planted.png")};
  for (const QString name : {"pipe.png", "zero.png", "folder.png"}) {
    const QString source = at("pictures/" + name);
    // A default-made expected holds a value, so the ASSERT_FALSE below passes only if the call
    // really ran and stored an error.
    std::expected<QString, QString> backup;
    EXPECT_TRUE(returnsPromptly([&] { backup = a.backupOriginal(QUrl::fromLocalFile(source), "T", name); }, pipes))
        << qPrintable(name);
    ASSERT_FALSE(backup) << qPrintable(name);
    // A pipe, a device and a folder get the same text, built from EINVAL, and it names the source
    // path.
    EXPECT_EQ(backup.error(),
              l10n::localizedString("desktop.hist.errBackup", {source, archive_files::errnoText(EINVAL)}));
    EXPECT_FALSE(QFileInfo::exists(originals("T/" + name))) << qPrintable(name);
  }

  // A pipe planted among the copies counts as a failed file; the real copy still comes back.
  KVArchivedFile real = backedUp(a, "T", "real.png", "real original", "r");
  makePipe(originals("T/planted.png"));
  KVArchivedFile planted;
  planted.sourcePath = at("pictures/planted.png");
  planted.backupRelPath = "planted.png";
  writeFile(planted.sourcePath, "now");
  ASSERT_TRUE(a.record(taskOf("T", Clock::now(), {real, planted})));
  // Starts at a value the check does not expect, so an outcome that was never assigned cannot
  // pass.
  KVRestoreOutcome outcome = KVRestoreOutcome::noBackup();
  EXPECT_TRUE(returnsPromptly([&] { outcome = a.restore("T"); }, pipes));
  EXPECT_EQ(outcome, KVRestoreOutcome::restored(1, 1));
  EXPECT_EQ(readFile(real.sourcePath), "real original");
  EXPECT_EQ(readFile(planted.sourcePath), "now");
}

TEST_F(TaskArchive, FailedRestoreWriteLeavesTheFileAndNoTemporary) {
  KVArchiveStore s = store;
  auto db = registry.open(store);
  // Each entry breaks one step of writing a file and reports an errno value from it. The other
  // steps stay real, so "rename" fails after the bytes were written to a temporary, which then has
  // to be removed.
  const std::vector<std::pair<const char*, std::function<void(KVWriteSteps&)>>> faults = {
      {"write", [](KVWriteSteps& st) { st.writeAll = [](int, const char*, std::size_t) { return ENOSPC; }; }},
      {"sync", [](KVWriteSteps& st) { st.syncFile = [](int) { return EIO; }; }},
      {"rename", [](KVWriteSteps& st) { st.replace = [](const QString&, const QString&) { return EACCES; }; }},
  };
  for (const auto& [name, inject] : faults) {
    KVWriteSteps steps = KVWriteSteps::live();
    inject(steps);
    KVTaskArchive a(s, db, KVHistorySource::finder, steps);
    // The backup has to succeed with the broken steps in place, so the faults strike in the
    // restore and not here.
    KVArchivedFile f = backedUp(a, name, "p.png", "original", "replaced");
    ASSERT_TRUE(a.record(taskOf(name, Clock::now(), {f})));
    EXPECT_EQ(a.restore(name), KVRestoreOutcome::restored(0, 1)) << name;
    EXPECT_EQ(readFile(f.sourcePath), "replaced") << name;
    EXPECT_TRUE(restoreTemporaries(at("pictures")).isEmpty()) << name;
  }
}

TEST_F(TaskArchive, LiveArchiveUsesTheUsersDataFolder) {
  // Takes no store; the data folder comes from the variable set in SetUp.
  const auto a = KVTaskArchive::live(KVHistorySource::automatic);
  ASSERT_TRUE(a.db());
  EXPECT_EQ(a.store().rootDirectory(), at("data/Kelvane"));
  EXPECT_EQ(a.db()->path(), at("data/Kelvane/history.sqlite"));
  EXPECT_EQ(modeOf(at("data/Kelvane")), 0700u);
  // Compares the handles, not the contents: two archives with different sources have to share one
  // connection to the same file.
  EXPECT_EQ(KVTaskArchive::live(KVHistorySource::finder).db(), a.db()) << "one connection per file";
}

TEST_F(TaskArchive, RetentionPreference) {
  const auto retention = KVRetentionSettings::live();
  EXPECT_EQ(retention.load(), 30) << "absent";
  // Pairs of stored value and loaded days. Zero, a negative number and text that is no number fall
  // back to the default of 30, and 1 is accepted as it stands.
  for (const auto& [stored, expected] :
       std::vector<std::pair<QVariant, int>>{{0, 30}, {-4, 30}, {7, 7}, {1, 1}, {QString("zwölf"), 30}}) {
    // The temporary settings object writes its change out when it is destroyed at the end of the
    // statement, before load() reads the value.
    QSettings(at("config/Kelvane/Kelvane.conf"), QSettings::IniFormat).setValue("ai.kelvane.retentionDays.v1", stored);
    EXPECT_EQ(retention.load(), expected) << stored.toString().toStdString();
  }
  // The file is read directly afterwards because load() would turn the 0 into 30 and hide what was
  // saved.
  retention.save(0);
  EXPECT_EQ(
      QSettings(at("config/Kelvane/Kelvane.conf"), QSettings::IniFormat).value("ai.kelvane.retentionDays.v1").toInt(),
      0)
      << "saved as given";
  retention.save(14);
  EXPECT_EQ(retention.load(), 14);
}

// Adds task files in the older JSON form, a look at the import flag and direct access to the
// database from outside the program.
class LegacyImport : public TaskArchive {
 protected:
  // `extra` lands after the last key of the second file's object. It can add a key there, or close
  // the object and open a third one, which the template's own brace then closes.
  void writeTask(const QString& name, const QString& id, const QString& source = "finder", const QString& extra = {}) {
    const QString json = QString(R"({"id": "%1", "createdAt": "2024-03-01T10:00:00Z", "kind": "folder",
      "displayName": "Old %1", "totalInput": 300, "totalOutput": 120, "restorable": true, "source": "%2",
      "files": [{"sourcePath": "/home/u/a.png", "backupRelPath": "a.png", "inputSize": 200, "outputSize": 80,
                 "status": "done"},
                {"sourcePath": "/home/u/b.png", "inputSize": 100, "outputSize": 40, "status": "skipped",
                 "note": "bigger"%3}]})")
                             .arg(id, source, extra);
    writeFile(store.legacyTasksDirectory() + "/" + name, json.toUtf8());
  }
  // The key is derived from the database path, so the flag speaks for this database. Reading the
  // settings file directly shows what another process would find.
  bool flag() const {
    return QSettings(at("config/Kelvane/Kelvane.conf"), QSettings::IniFormat)
        .value(legacyImportFlagKey(store.databasePath()))
        .toBool();
  }
  // Joins output and errors, so an empty answer to a statement that prints nothing means sqlite3
  // reported no problem. The tool has to be installed, because a process that does not start also
  // leaves the text empty.
  QString sqlite(const QString& statement) const {
    QProcess p;
    p.start("sqlite3", {store.databasePath(), statement});
    p.waitForFinished(30'000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
  }
};

TEST_F(LegacyImport, ImportsOnceSkippingBadFilesAndPresentTasks) {
  writeTask("one.json", "L1", "manual");
  writeTask("two.json", "L2", "auto");
  // The importer takes the suffix ".json" in lower case, so L3 stays out although its content is
  // valid.
  writeTask("upper.JSON", "L3");
  writeTask("badstatus.json", "L4", "finder",
            R"(}, {"sourcePath": "/x", "inputSize": 1, "outputSize": 1, "status": "lost")");
  // An unknown source, like the unknown status of one file in L4, drops the whole run rather than
  // being replaced by a default.
  writeTask("badsource.json", "L5", "elsewhere");
  writeFile(store.legacyTasksDirectory() + "/junk.json", "{not json");
  writeFile(store.legacyTasksDirectory() + "/missing.json", R"({"id": "L6"})");
  // Repeats outputSize in the second file with a negative number, which has to keep L7 out instead
  // of turning into a huge unsigned size.
  writeTask("negative.json", "L7", "finder", R"(, "outputSize": -1)");

  // Opening is what runs the import, so the task files had to be written before this line.
  auto db = registry.open(store);
  ASSERT_TRUE(db);
  QStringList ids;
  for (const auto& t : db->allTasks()) ids << t.id;
  ids.sort();
  EXPECT_EQ(ids, QStringList({"L1", "L2"}));
  const auto l1 = db->task("L1");
  EXPECT_EQ(l1->source, KVHistorySource::finder) << "an older manual run is stored as finder";
  EXPECT_EQ(db->task("L2")->source, KVHistorySource::automatic);
  // 2024-03-01T10:00:00Z is 1,709,287,200 seconds after 1970, read as UTC whatever the machine's
  // time zone.
  EXPECT_EQ(l1->createdAt, Clock::time_point(1'709'287'200'000ms));
  ASSERT_EQ(l1->files.size(), 2u);
  EXPECT_EQ(l1->files[0].backupRelPath, std::optional<QString>("a.png"));
  // A missing key stays unset instead of becoming an empty path, so the file counts as having no
  // copy.
  EXPECT_EQ(l1->files[1].backupRelPath, std::nullopt);
  EXPECT_EQ(l1->files[1].note, std::optional<QString>("bigger"));
  EXPECT_EQ(l1->files[1].status, KVArchivedFileStatus::skipped);
  EXPECT_EQ(l1->kind, KVArchivedTaskKind::folder);
  EXPECT_EQ(l1->totalInput, 300u);
  EXPECT_TRUE(flag());
  EXPECT_TRUE(QFile::exists(store.legacyTasksDirectory() + "/one.json")) << "the older files are left alone";

  // Another process: the flag stops a second import, and the same process reuses its connection.
  writeTask("three.json", "L8");
  // A fresh registry has no connection to hand out, so it goes through the opening steps again and
  // meets the flag in the settings file.
  KVHistoryDatabaseRegistry next;
  auto again = next.open(store);
  EXPECT_FALSE(again->task("L8"));
  EXPECT_EQ(registry.open(store), db);
}

TEST_F(LegacyImport, FailedWriteLeavesTheFlagForTheNextProcess) {
  KELVANE_REQUIRE_TOOLS("sqlite3");
  writeTask("a.json", "present");
  writeTask("b.json", "refused");
  writeTask("c.json", "fine");
  {
    // The database exists already: it holds "present" with another name and refuses "refused".
    auto db = KVHistoryDatabase::open((QDir().mkpath(root()), store.databasePath()));
    ASSERT_TRUE(db);
    // taskOf uses the id as display name, while the file to be imported says "Old present", so the
    // name later tells which of the two was kept.
    ASSERT_TRUE((*db)->upsert(taskOf("present", Clock::now(), {}), KVHistorySource::finder));
  }
  // ABORT undoes the one refused insert and reports an error, so the import meets a failing write
  // in the middle of otherwise good files.
  ASSERT_EQ(
      sqlite(
          "CREATE TRIGGER refuse BEFORE INSERT ON tasks WHEN NEW.id = 'refused' BEGIN SELECT RAISE(ABORT, 'no'); END;"),
      "");

  auto db = registry.open(store);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->task("present")->displayName, "present") << "not overwritten";
  EXPECT_TRUE(db->task("fine"));
  EXPECT_FALSE(db->task("refused"));
  // One failed write is enough to hold the flag back, though "fine" was imported. The next opening
  // therefore tries the files again.
  EXPECT_FALSE(flag());

  // Marks "fine" by hand. If the second import wrote over tasks that are already present, the name
  // would turn back into "Old fine".
  ASSERT_EQ(sqlite("DROP TRIGGER refuse; UPDATE tasks SET display_name = 'kept' WHERE id = 'fine';"), "");
  KVHistoryDatabaseRegistry nextProcess;
  auto next = nextProcess.open(store);
  EXPECT_TRUE(next->task("refused"));
  EXPECT_EQ(next->task("fine")->displayName, "kept");
  EXPECT_TRUE(flag());
}

TEST_F(LegacyImport, FarFutureDatesStayInTheFuture) {
  // A date the clock cannot hold is kept at its far end, not wrapped around into the past where
  // the next purge would delete the run's originals.
  writeTask("far.json", "far");
  QFile far(store.legacyTasksDirectory() + "/far.json");
  ASSERT_TRUE(far.open(QIODevice::ReadOnly));
  // The year 2400 lies past 2262, where a signed 64-bit count of nanoseconds since 1970 ends, so a
  // plain conversion on such a clock would overflow.
  const QByteArray json = far.readAll().replace("2024-03-01T10:00:00Z", "2400-01-01T00:00:00Z");
  far.close();
  writeFile(far.fileName(), json);
  writeFile(originals("far/a.png"), "far original");

  // Opens the registry and so runs the import; the edited JSON and the copy have to be on disk by
  // now.
  const auto a = archive();
  ASSERT_TRUE(a.db()->task("far"));
  const Clock::time_point now = Clock::time_point(1'700'000'000'000ms);
  EXPECT_GT(a.db()->task("far")->createdAt, now);
  EXPECT_EQ(a.purgeExpired(30, now), 0);
  EXPECT_TRUE(a.db()->task("far")->restorable);
  EXPECT_TRUE(QFileInfo::exists(originals("far/a.png")));
}

TEST_F(LegacyImport, ThreadsOpeningOneRootShareTheConnection) {
  writeTask("one.json", "L1");
  // Each thread writes its own pointer and both are joined before either is read, so the registry
  // is the one thing they share.
  std::shared_ptr<KVHistoryDatabase> first, second;
  std::thread t1([&] { first = registry.open(store); });
  std::thread t2([&] { second = registry.open(store); });
  t1.join();
  t2.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->allTasks().size(), 1u);
}

TEST_F(LegacyImport, PipesAndFoldersAmongTheTaskFilesAreSkippedWithoutBlocking) {
  writeTask("one.json", "L1");
  makePipe(store.legacyTasksDirectory() + "/pipe.json");
  QDir().mkpath(store.legacyTasksDirectory() + "/folder.json");
  std::shared_ptr<KVHistoryDatabase> db;
  EXPECT_TRUE(returnsPromptly([&] { db = registry.open(store); }, {store.legacyTasksDirectory() + "/pipe.json"}));
  ASSERT_TRUE(db);
  ASSERT_EQ(db->allTasks().size(), 1u);
  EXPECT_TRUE(db->task("L1"));
  // Entries that are no regular files are passed over and the import still counts as done, unlike
  // a failed database write, which leaves the flag unset.
  EXPECT_TRUE(flag());
}

TEST_F(LegacyImport, AnEndlessDeviceAmongTheTaskFilesIsNotRead) {
  writeTask("one.json", "L1");
  // The child gets 512 MiB (512 << 20 bytes) beyond what it already uses, and an alarm ends it
  // after 20 seconds if it hangs without using memory. It leaves through _Exit, which skips
  // destructors, so it does not delete the temporary folder the parent still uses.
  makeLink("/dev/zero", store.legacyTasksDirectory() + "/zero.json");
  // In a child process whose memory is capped: reading the device whole would exhaust it.
  EXPECT_EXIT(
      {
        ::alarm(20);
        limitMemory(rlim_t{512} << 20);
        const auto db = registry.open(store);
        std::_Exit(db && db->task("L1") && db->allTasks().size() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kelvane
