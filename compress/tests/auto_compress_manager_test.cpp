// The watched-folder manager over fake watches and a fake processor (real threads, virtual time):
// adding, pausing, deleting and retrying folders, scans and batches on the per-folder queues.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "auto_compress_manager.h"
#include "auto_compress_processor.h"
#include "desktop_testing.h"
#include "l10n.h"
#include "qt_test_files.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;
using Kind = KVWatchStatus::Kind;

// Function-local statics build the application once, on the first call, and keep argc and argv
// alive with it. QCoreApplication holds on to references to both for its whole life, so they must
// not be plain locals.
QCoreApplication& app() {
  static int argc = 1;
  static char arg0[] = "auto_compress_manager_test";
  static char* argv[] = {arg0, nullptr};
  static QCoreApplication instance(argc, argv);
  return instance;
}

// A gate that jobs wait at until the test opens it.
class Gate {
 public:
  // Wakes every waiting job, since jobs of several folders can be held at the gate on different
  // workers.
  void open() {
    std::lock_guard g(lock_);
    open_ = true;
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock g(lock_);
    // The predicate lets a job straight through when the gate is already open and sends it back to
    // waiting after a spurious wakeup.
    cv_.wait(g, [&] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  // Open from the start, so only tests that call close() hold jobs back.
  bool open_ = true;

 public:
  // Holds back only jobs that reach pass() afterwards, so tests close the gate before they queue
  // the work they want to freeze.
  void close() {
    std::lock_guard g(lock_);
    open_ = false;
  }
};

// What the fakes saw, shared with the jobs on the workers.
struct Recorder {
  // Guards the lists, maps and counters below. The atomic and the gate synchronise themselves.
  // skipNames is read by jobs without this lock, so it has to be filled before the jobs are
  // queued.
  std::mutex lock;
  std::vector<QString> processed;     // file paths, in order
  std::vector<QString> scanned;       // folder paths, in order
  std::map<QString, int> running;     // folder -> jobs running now
  std::map<QString, int> mostAtOnce;  // folder -> most jobs of it at once
  int runningAll = 0;
  int mostAllAtOnce = 0;
  // Atomic because a test polls it without the lock while a scan is held at the gate.
  std::atomic<int> scansStarted = 0;
  Gate gate;
  std::set<QString> skipNames;  // files the fake processor skips

  void enter(const QString& folder) {
    std::lock_guard g(lock);
    // The count goes up first and is then compared with the peak. A second job of a folder
    // entering before the first has left makes running 2 and so lifts the peak to 2, and it stays
    // there after both leave. A folder seen for the first time starts at 0 in both maps.
    mostAtOnce[folder] = std::max(mostAtOnce[folder], ++running[folder]);
    mostAllAtOnce = std::max(mostAllAtOnce, ++runningAll);
  }
  void leave(const QString& folder) {
    std::lock_guard g(lock);
    --running[folder];
    --runningAll;
  }
};

struct FakeWatch : KVFolderWatch {
  bool startResult = true;
  bool started = false;
  bool stopped = false;
  KVAutoCompressServices::WatchHandlers handlers;
  bool start() override {
    started = true;
    // The failure is reported from inside start(), before it returns false, so the manager has to
    // cope with its error handler being called while it is still starting the watch.
    if (!startResult && handlers.onError) handlers.onError("start failed");
    return startResult;
  }
  void stop() override { stopped = true; }
};

// What the manager owns and deletes when it drops a watch; the fake behind it stays with the test,
// so that a test can still ask a dropped watch whether it was stopped.
struct FakeWatchHandle : KVFolderWatch {
  // The raw pointer stays valid because the fixture's ownedWatches holds the fake until the test
  // is over, whatever the manager does with the handle.
  explicit FakeWatchHandle(FakeWatch* fake) : watch(fake) {}
  bool start() override { return watch->start(); }
  void stop() override { watch->stop(); }
  FakeWatch* watch;
};

class AutoCompressManagerTest : public ::testing::Test {
 protected:
  // Starts virtual time at a fixed date, so it moves only when a test advances or sets it. The
  // load and save functions read and write `stored`, which lets a test prepare the folders a
  // manager will find and inspect what it wrote back.
  AutoCompressManagerTest() : clock(WallTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1))) {
    app();
    EXPECT_TRUE(dir.isValid());
    store.load = [this] { return stored; };
    store.save = [this](const std::vector<KVWatchTask>& list) {
      stored = list;
      ++saves;
    };
  }

  // Replaces the manager's outside world with fakes that report to this fixture. The clock is
  // passed by address and makeWatch captures the fixture, so a manager must be gone before the
  // fixture is. Four workers leave room for folders to run side by side.
  KVAutoCompressServices services() {
    KVAutoCompressServices s;
    s.clock = &clock;
    s.workers = 4;
    s.ledgers = KVLedgerStore::inMemory();
    s.makeWatch = [this](const QString& id, const QUrl&, KVAutoCompressServices::WatchHandlers h) {
      auto w = std::make_unique<FakeWatch>();
      w->handlers = std::move(h);
      // Read when the watch is made, so a test changes nextStartResult before the add, toggle or
      // retry that should fail.
      w->startResult = nextStartResult;
      // One entry is appended per watch made for a folder: the size tells how often watching was
      // begun, and back() is the latest watch.
      watches[id].push_back(w.get());
      std::unique_ptr<KVFolderWatch> handle = std::make_unique<FakeWatchHandle>(w.get());
      ownedWatches.push_back(std::move(w));
      return handle;
    };
    s.makeRecordID = [] { return QStringLiteral("auto-x"); };
    // Compresses each file once: a file its ledger knows is skipped.
    s.process = [r = recorder](const QUrl& file, const QString&, KVProcessedLedger& ledger) {
      const QString folder = QFileInfo(file.toLocalFile()).path();
      // Entering before the gate makes a held job count as running.
      r->enter(folder);
      r->gate.pass();
      // Stretches each file's work so that jobs able to overlap really do. Without it two folders
      // might finish one after the other and the peaks would prove nothing.
      std::this_thread::sleep_for(20ms);
      {
        // The inner block releases the lock before leave() takes the same mutex. Holding it across
        // that call would deadlock, as std::mutex is not recursive.
        std::lock_guard g(r->lock);
        r->processed.push_back(file.toLocalFile());
      }
      r->leave(folder);
      // A skipped file has already been added to `processed`, so that list shows what was handed
      // over, not what was compressed. Each file that is not skipped counts as 100 bytes saved,
      // which the savedBytes checks rely on.
      if (r->skipNames.contains(file.fileName()) || ledger.lookup(file.toLocalFile()))
        return KVAutoProcessOutcome::skipped("same");
      ledger.remember(file.toLocalFile(), {1, 1});
      return KVAutoProcessOutcome::compressed(100);
    };
    s.scanFolder = [r = recorder](const QUrl& folder, KVProcessedLedger& ledger,
                                  const std::function<void(int, int)>& progress,
                                  const std::function<bool(const QString&)>& take) {
      const QString path = folder.toLocalFile();
      // Raised before the gate, so a test can wait until a scan is really on a worker and then act
      // while it is held there.
      ++r->scansStarted;
      r->enter(path);
      {
        std::lock_guard g(r->lock);
        r->scanned.push_back(path);
      }
      r->gate.pass();
      KVScanCounts counts;
      // Lists the files directly inside the folder, sorted by name. A folder that no longer exists
      // gives an empty list, so the scan makes no progress report and returns zero counts.
      QStringList names = QDir(path).entryList(QDir::Files, QDir::Name);
      // An empty `take` means every file. The filter runs before the loop, so the total in the
      // progress reports counts only the accepted files.
      if (take) names.removeIf([&](const QString& n) { return !take(path + "/" + n); });
      int done = 0;
      for (const QString& n : names) {
        const QString file = path + "/" + n;
        if (ledger.lookup(file)) {
          ++counts.skipped;
        } else {
          ledger.remember(file, {1, 1});
          ++counts.compressed;
          counts.savedBytes += 100;
        }
        // Skipped files advance the progress as well: rescanning four known files still reports 1
        // of 4 up to 4 of 4, with nothing compressed.
        progress(++done, static_cast<int>(names.size()));
      }
      r->leave(path);
      return counts;
    };
    return s;
  }

  // The manager loads its folders from `stored` while being built, so a test fills that list
  // before calling this. No watch begins until start() or addFolder().
  std::unique_ptr<AutoCompressManager> make(bool live = true) {
    return std::make_unique<AutoCompressManager>(
        store,
        KVTaskArchive(KVArchiveStore{[root = dir.filePath("support")] { return root; }}, nullptr,
                      KVHistorySource::automatic),
        KVRetentionSettings{[] { return 30; }, [](int) {}}, live, services());
  }

  QString folder(const QString& name, int files = 0) {
    const QString path = dir.filePath(name);
    QDir().mkpath(path);
    for (int i = 0; i < files; ++i) test::writeFile(path + QString("/img%1.png").arg(i), "x");
    return path;
  }

  // Lets the workers finish and their results reach the GUI thread.
  void settle(AutoCompressManager& m) {
    // The order matters: events are processed only after the workers have ended, or late results
    // would be missed. The second pass picks up what the first may have left behind.
    m.waitForWorkers();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }

  VirtualClock clock;
  QTemporaryDir dir;
  std::vector<KVWatchTask> stored;
  int saves = 0;
  KVWatchTaskStore store;
  bool nextStartResult = true;
  std::map<QString, std::vector<FakeWatch*>> watches;
  std::vector<std::unique_ptr<FakeWatch>> ownedWatches;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(AutoCompressManagerTest, AFolderIsWatchedOnceHoweverItsPathIsWritten) {
  auto m = make();
  const QString a = folder("a");
  ASSERT_TRUE(m->addFolder(QUrl::fromLocalFile(a)));
  ASSERT_EQ(m->tasks().size(), 1u);
  EXPECT_EQ(m->tasks()[0].status, KVWatchStatus::listening());
  EXPECT_TRUE(m->isWatching(m->tasks()[0].id));
  EXPECT_EQ(stored.size(), 1u);
  const int savesAfterAdd = saves;
  // The last spelling passes through a folder b that is never created, so recognising it cannot
  // depend on every part of the path existing.
  for (const QString& same : {a + "/", dir.path() + "/./a", dir.path() + "/a/.", dir.path() + "/b/../a"}) {
    SCOPED_TRACE(same.toStdString());
    EXPECT_FALSE(m->addFolder(QUrl::fromLocalFile(same)));
    EXPECT_EQ(m->tasks().size(), 1u);
  }
  EXPECT_EQ(saves, savesAfterAdd);
  // A folder inside a watched one is a folder of its own.
  EXPECT_TRUE(m->addFolder(QUrl::fromLocalFile(folder("a/inner"))));
  ASSERT_EQ(m->tasks().size(), 2u);
  EXPECT_EQ(m->tasks()[1].displayName, "inner");
  EXPECT_EQ(m->tasks()[1].directoryPath, a + "/inner");
}

TEST_F(AutoCompressManagerTest, LoadedFoldersStartOnlyWhenStartedAndOnlyWhenEnabled) {
  KVWatchTask on = KVWatchTask::make(folder("on"));
  KVWatchTask off = KVWatchTask::make(folder("off"));
  off.enabled = false;
  // This stored error must not survive loading: a disabled folder comes back as paused.
  off.status = KVWatchStatus::error("old");
  stored = {on, off};
  auto m = make();
  EXPECT_EQ(m->tasks()[0].status, KVWatchStatus::listening());
  EXPECT_EQ(m->tasks()[1].status, KVWatchStatus::paused());
  EXPECT_TRUE(watches.empty());
  m->start();
  EXPECT_TRUE(m->isWatching(on.id));
  EXPECT_FALSE(m->isWatching(off.id));
  EXPECT_EQ(saves, 0) << "loading and starting save nothing";

  // Without live watching nothing is ever watched.
  watches.clear();
  auto quiet = make(false);
  quiet->start();
  EXPECT_TRUE(quiet->addFolder(QUrl::fromLocalFile(folder("more"))));
  quiet->toggle(on.id);
  quiet->toggle(on.id);
  quiet->retry(on.id);
  EXPECT_TRUE(watches.empty());
  EXPECT_EQ(quiet->tasks()[0].status, KVWatchStatus::listening());
}

// Files that arrived while the program was closed: the start scans each listening folder once and
// takes only the files that arrived after the folder was last watched. What a folder held before
// (the user's own images, never handed over with ▷) is left alone, and a folder with no such time
// takes nothing.
TEST_F(AutoCompressManagerTest, StartingScansEachListeningFolderOnceForWhatArrivedMeanwhile) {
  KVWatchTask on = KVWatchTask::make(folder("on"));
  test::writeFile(on.directoryPath + "/before.png", "x");
  // Taken from the real clock, not the virtual one, because it is compared with change times that
  // the file system sets.
  const WallTime until = std::chrono::system_clock::now();
  on.watchedUntil = until;
  // Copied in while the program was closed: their status changes after `until`, even when a copy
  // keeps an older modification time.
  const QStringList arrived{on.directoryPath + "/img0.png", on.directoryPath + "/img1.png"};
  for (const QString& f : arrived) test::writeFile(f, "x");
  // With modification times at the epoch, the files can only be taken if their metadata change
  // time is what counts.
  const QDateTime earlier = QDateTime::fromMSecsSinceEpoch(0);
  // Repeats until both files are provably later than `until`, as file system time can lag. The
  // limit is floored to milliseconds and the comparison is strict: 5.7 ms becomes 5, so a file
  // must read at least 6, which is past 5.7 too.
  ASSERT_TRUE(test::waitUntil([&] {
    return std::all_of(arrived.begin(), arrived.end(), [&](const QString& f) {
      QFile file(f);
      if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(earlier, QFileDevice::FileModificationTime))
        return false;
      const auto ms = std::chrono::floor<std::chrono::milliseconds>(until.time_since_epoch()).count();
      return QFileInfo(f).metadataChangeTime().toMSecsSinceEpoch() > ms;
    });
  }));
  KVWatchTask off = KVWatchTask::make(folder("off", 2));
  off.enabled = false;
  // An hour earlier than its files, so they would qualify if the folder were scanned. A count of
  // zero therefore comes from the folder being disabled. The broken folder gets the same time for
  // the same reason.
  off.watchedUntil = until - std::chrono::hours(1);
  KVWatchTask broken = KVWatchTask::make(folder("broken", 2));
  broken.watchedUntil = off.watchedUntil;
  KVWatchTask unknown = KVWatchTask::make(folder("unknown", 2));
  stored = {on, broken, off, unknown};
  // The second folder's watch cannot start.
  int starts = 0;
  auto s = services();
  s.makeWatch = [&](const QString&, const QUrl&, KVAutoCompressServices::WatchHandlers h) {
    auto w = std::make_unique<FakeWatch>();
    w->handlers = std::move(h);
    // The disabled folder gets no watch, so the calls are 0 for `on`, 1 for `broken` and 2 for
    // `unknown`, and only call 1 fails.
    w->startResult = starts++ != 1;
    std::unique_ptr<KVFolderWatch> handle = std::make_unique<FakeWatchHandle>(w.get());
    ownedWatches.push_back(std::move(w));
    return handle;
  };
  auto m = std::make_unique<AutoCompressManager>(
      store,
      KVTaskArchive(KVArchiveStore{[root = dir.filePath("support")] { return root; }}, nullptr,
                    KVHistorySource::automatic),
      KVRetentionSettings{[] { return 30; }, [](int) {}}, true, s);
  m->start();
  // No events have been processed since start(), so the entry must appear when the scan is queued,
  // not with its first report.
  EXPECT_TRUE(m->runningProgress().contains(on.id));
  EXPECT_FALSE(m->runningProgress().contains(unknown.id));
  settle(*m);
  EXPECT_EQ(recorder->scanned, std::vector<QString>{on.directoryPath});
  // Two of the three files: before.png was there before `until` and is filtered out.
  EXPECT_EQ(m->tasks()[0].processedCount, 2);
  EXPECT_EQ(m->tasks()[0].status, KVWatchStatus::listening());
  EXPECT_EQ(m->tasks()[1].processedCount, 0);
  EXPECT_EQ(m->tasks()[2].processedCount, 0);
  EXPECT_EQ(m->tasks()[3].processedCount, 0);
  EXPECT_TRUE(m->runningProgress().empty());

  // Watching notes the time, up to when it stops; folders not watched keep theirs.
  clock.advance(1h);
  // Destroying the manager is what writes the times. The clock moved an hour first, so the new
  // stamp cannot be confused with one taken at the start.
  m.reset();
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[0].watchedUntil, clock.now());
  EXPECT_EQ(stored[1].watchedUntil, off.watchedUntil);
  EXPECT_EQ(stored[2].watchedUntil, off.watchedUntil);
  EXPECT_EQ(stored[3].watchedUntil, clock.now());
}

// When the watch loses events, the scan that follows takes what changed while the folder was
// watched, never the images the user had there before adding it.
TEST_F(AutoCompressManagerTest, AfterLostEventsOnlyFilesChangedSinceTheWatchStartedAreTaken) {
  const QString path = folder("lost", 2);
  // Brings virtual time to the present, since the moment the watch starts is compared with real
  // file change times.
  clock.set(std::chrono::system_clock::now());
  auto m = make();
  ASSERT_TRUE(m->addFolder(QUrl::fromLocalFile(path)));
  const QString id = m->tasks()[0].id;
  ASSERT_EQ(watches[id].size(), 1u);
  const WallTime started = clock.now();
  // Arrived while events were lost; the file system's coarse clock may lag a moment behind.
  const QStringList arrived{path + "/new0.png", path + "/new1.png"};
  ASSERT_TRUE(test::waitUntil([&] {
    for (const QString& f : arrived) test::writeFile(f, "y");
    return std::all_of(arrived.begin(), arrived.end(),
                       [&](const QString& f) { return KVAutoCompressProcessor::changedAfter(f, started); });
  }));
  // Separates the start of the watch from the rescan. A limit taken at the rescan would lie a
  // minute past the new files' change times and take none of them.
  clock.advance(1min);
  watches[id][0]->handlers.onRescanNeeded();  // as from the watcher's thread: handled on the GUI thread
  // The rescan request is handled later on this thread, so events must run until the scan is
  // queued. Calling settle() at once could find no work to wait for.
  ASSERT_TRUE(test::waitUntil([&] {
    QCoreApplication::processEvents();
    return m->runningProgress().contains(id);
  }));
  settle(*m);
  EXPECT_EQ(recorder->scanned, std::vector<QString>{path});
  // The folder holds four files, and the two from before the watch are not counted.
  EXPECT_EQ(m->tasks()[0].processedCount, 2);
  EXPECT_TRUE(m->runningProgress().empty());
}

TEST_F(AutoCompressManagerTest, ToggleStopsAndRestartsTheWatchAndSaves) {
  auto m = make();
  ASSERT_TRUE(m->addFolder(QUrl::fromLocalFile(folder("a"))));
  const QString id = m->tasks()[0].id;
  // Still valid after the toggle drops the watch, because the test owns the fake.
  FakeWatch* first = watches[id].back();
  const int before = saves;
  m->toggle(id);
  EXPECT_TRUE(first->stopped);
  EXPECT_FALSE(m->isWatching(id));
  EXPECT_FALSE(m->tasks()[0].enabled);
  EXPECT_EQ(m->tasks()[0].status, KVWatchStatus::paused());
  EXPECT_EQ(saves, before + 1);
  EXPECT_FALSE(stored[0].enabled);
  m->toggle(id);
  EXPECT_TRUE(m->tasks()[0].enabled);
  EXPECT_EQ(m->tasks()[0].status, KVWatchStatus::listening());
  ASSERT_EQ(watches[id].size(), 2u);
  EXPECT_TRUE(watches[id][1]->started);
  EXPECT_TRUE(m->isWatching(id));
  EXPECT_EQ(saves, before + 2);

  // Enabling a folder whose watch cannot start: listening, then the watch's error.
  m->toggle(id);
  nextStartResult = false;
  m->toggle(id);
  // The fake reports its error inside start(), yet the status is still listening when toggle()
  // returns. The error is applied in a later step, so it has to be waited for.
  EXPECT_EQ(m->tasks()[0].status, KVWatchStatus::listening());
  ASSERT_TRUE(waitUntil([&] { return m->tasks()[0].status.kind == Kind::error; }));
  EXPECT_EQ(m->tasks()[0].status.message, "start failed");
  EXPECT_FALSE(m->isWatching(id));
}

TEST_F(AutoCompressManagerTest, AWatchErrorKeepsTheFolderEnabledAndRetryStartsAgain) {
  auto m = make();
  ASSERT_TRUE(m->addFolder(QUrl::fromLocalFile(folder("a"))));
  const QString id = m->tasks()[0].id;
  const int before = saves;
  // Moves time on so that the activity stamp checked below can only come from the error, not from
  // adding the folder.
  clock.advance(90s);
  watches[id].back()->handlers.onError("gone");
  ASSERT_TRUE(waitUntil([&] { return m->tasks()[0].status.kind == Kind::error; }));
  EXPECT_EQ(m->tasks()[0].status.message, "gone");
  EXPECT_TRUE(m->tasks()[0].enabled);
  EXPECT_EQ(m->tasks()[0].lastActivityAt, clock.now());
  EXPECT_TRUE(watches[id].back()->stopped);
  EXPECT_FALSE(m->isWatching(id));
  EXPECT_EQ(saves, before) << "an error is not saved";

  m->retry(id);
  EXPECT_EQ(watches[id].size(), 2u);
  EXPECT_EQ(m->tasks()[0].status, KVWatchStatus::listening());
  // A paused folder is left alone.
  m->toggle(id);
  m->retry(id);
  // Still two watches: neither pausing nor retrying a paused folder made another.
  EXPECT_EQ(watches[id].size(), 2u);
  EXPECT_EQ(m->tasks()[0].status, KVWatchStatus::paused());
}

TEST_F(AutoCompressManagerTest, OnlyImageFilesOfEnabledFoldersAreQueued) {
  auto m = make();
  ASSERT_TRUE(m->addFolder(QUrl::fromLocalFile(folder("a"))));
  ASSERT_TRUE(m->addFolder(QUrl::fromLocalFile(folder("b"))));
  const QString a = m->tasks()[0].id, b = m->tasks()[1].id;
  m->toggle(b);
  auto url = [&](const QString& f, const QString& n) { return QUrl::fromLocalFile(dir.filePath(f + "/" + n)); };
  // An Office lock file, an unfinished download and a text file are dropped by name. None of these
  // files exists on disk, and the fake processor never opens one.
  m->handleChangedFiles(a, {url("a", "~$report.png"), url("a", "photo.png.crdownload"), url("a", "notes.txt")});
  m->handleChangedFiles(b, {url("b", "photo.png")});
  m->handleChangedFiles("unknown", {url("a", "photo.png")});
  settle(*m);
  EXPECT_TRUE(recorder->processed.empty());
  const int savesBefore = saves;
  m->handleChangedFiles(a, {url("a", "~$report.png"), url("a", "photo.png"), url("a", "b.JPG")});
  settle(*m);
  // The lock file is dropped from a mixed batch without losing the rest. The upper-case extension
  // is accepted, and the files run in the order reported, not by name.
  EXPECT_EQ(recorder->processed,
            (std::vector<QString>{url("a", "photo.png").toLocalFile(), url("a", "b.JPG").toLocalFile()}));
  EXPECT_EQ(m->tasks()[0].processedCount, 2);
  EXPECT_EQ(m->tasks()[0].savedBytes, 200u);
  // The whole batch is saved once, not once per file.
  EXPECT_EQ(saves, savesBefore + 1);
}

TEST_F(AutoCompressManagerTest, ActiveWithAScanOrAListeningFolder) {
  auto m = make();
  EXPECT_FALSE(m->isActive());
  std::vector<bool> reports;
  QObject::connect(m.get(), &WatchActivity::activeChanged, [&](bool on) { reports.push_back(on); });
  ASSERT_TRUE(m->addFolder(QUrl::fromLocalFile(folder("a", 2))));
  const QString id = m->tasks()[0].id;
  EXPECT_TRUE(m->isActive());
  m->toggle(id);
  EXPECT_FALSE(m->isActive()) << "only paused folders";
  // Closed before the run, so the scan cannot end before isActive() is checked.
  recorder->gate.close();
  m->runNow(id);
  EXPECT_TRUE(m->isActive()) << "a paused folder's scan";
  recorder->gate.open();
  settle(*m);
  EXPECT_FALSE(m->isActive());
  // One report per change: folder added, folder paused, scan queued, scan ended.
  EXPECT_EQ(reports, (std::vector<bool>{true, false, true, false}));
}

TEST_F(AutoCompressManagerTest, RunAllNowScansDisabledAndFailedFoldersToo) {
  auto m = make();
  ASSERT_TRUE(m->addFolder(QUrl::fromLocalFile(folder("on", 3))));
  ASSERT_TRUE(m->addFolder(QUrl::fromLocalFile(folder("off", 2))));
  ASSERT_TRUE(m->addFolder(QUrl::fromLocalFile(folder("broken", 1))));
  const QString on = m->tasks()[0].id, off = m->tasks()[1].id, broken = m->tasks()[2].id;
  m->toggle(off);
  m->markWatchError(broken, "bad");
  recorder->gate.close();
  m->runAllNow();
  using P = AutoCompressManager::Progress;
  // With the gate closed no scan can report progress, so each of the three folders shows the
  // default entry made when its scan was queued.
  EXPECT_EQ(m->runningProgress(), (std::map<QString, P>{{on, {}}, {off, {}}, {broken, {}}}));
  recorder->gate.open();
  settle(*m);
  EXPECT_TRUE(m->runningProgress().empty());
  EXPECT_EQ(recorder->scanned.size(), 3u);
  EXPECT_EQ(m->tasks()[0].processedCount, 3);
  EXPECT_EQ(m->tasks()[1].processedCount, 2);
  EXPECT_EQ(m->tasks()[1].status, KVWatchStatus::paused());
  EXPECT_EQ(m->tasks()[2].processedCount, 1);
  EXPECT_EQ(m->tasks()[2].status, KVWatchStatus::error("bad")) << "a scan keeps the error";
  for (const KVWatchTask& t : m->tasks()) EXPECT_EQ(t.lastActivityAt, clock.now());
}

TEST_F(AutoCompressManagerTest, DeletingDuringAScanDropsTheFolderAtOnceAndItsResultChangesNothing) {
  auto m = make();
  ASSERT_TRUE(m->addFolder(QUrl::fromLocalFile(folder("a", 3))));
  ASSERT_TRUE(m->addFolder(QUrl::fromLocalFile(folder("b"))));
  const QString id = m->tasks()[0].id;
  recorder->gate.close();
  m->runNow(id);
  // Makes sure the deletion hits a scan already running on a worker, not one still waiting in the
  // queue.
  ASSERT_TRUE(waitUntil([&] { return recorder->scansStarted == 1; }));
  m->deleteTask(id);
  ASSERT_EQ(m->tasks().size(), 1u);
  EXPECT_TRUE(m->runningProgress().empty());
  EXPECT_TRUE(watches[id].back()->stopped);
  // The held scan still has three files to compress and report. Comparing with this snapshot shows
  // that none of it reaches the remaining folder.
  const std::vector<KVWatchTask> after = m->tasks();
  const int saves0 = saves;
  recorder->gate.open();
  settle(*m);
  EXPECT_EQ(m->tasks(), after);
  EXPECT_EQ(saves, saves0);
  EXPECT_TRUE(m->runningProgress().empty()) << "the scan's end removes the entry its reports put back";
  EXPECT_EQ(stored.size(), 1u);
}

TEST_F(AutoCompressManagerTest, OneFoldersJobsRunInTurnWhileFoldersRunInParallel) {
  auto m = make();
  ASSERT_TRUE(m->addFolder(QUrl::fromLocalFile(folder("a"))));
  ASSERT_TRUE(m->addFolder(QUrl::fromLocalFile(folder("b"))));
  const QString a = m->tasks()[0].id, b = m->tasks()[1].id;
  auto urls = [&](const QString& f, int from) {
    std::vector<QUrl> list;
    for (int i = from; i < from + 3; ++i)
      list.push_back(QUrl::fromLocalFile(dir.filePath(f + QString("/%1.png").arg(i))));
    return list;
  };
  // Three rounds of three files for two folders make 18 files, and each folder gets three separate
  // batches that could overlap if its queue did not keep them apart.
  for (int round = 0; round < 3; ++round) {
    m->handleChangedFiles(a, urls("a", round * 3));
    m->handleChangedFiles(b, urls("b", round * 3));
  }
  settle(*m);
  EXPECT_EQ(recorder->processed.size(), 18u);
  EXPECT_EQ(recorder->mostAtOnce[dir.filePath("a")], 1);
  EXPECT_EQ(recorder->mostAtOnce[dir.filePath("b")], 1);
  EXPECT_EQ(recorder->mostAllAtOnce, 2) << "the two folders overlapped";
  // Each folder's files in the order they were reported.
  std::vector<QString> inA;
  // The two folders' files are interleaved in the shared list, so one folder's are picked out
  // before their order is checked.
  for (const QString& p : recorder->processed)
    if (p.startsWith(dir.filePath("a/"))) inA.push_back(QFileInfo(p).baseName());
  EXPECT_EQ(inA, (std::vector<QString>{"0", "1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(m->tasks()[0].processedCount, 9);
  EXPECT_EQ(m->tasks()[1].processedCount, 9);
}

TEST_F(AutoCompressManagerTest, TwoRunsInARowRunInTurnAndTheSecondFindsNothingNew) {
  auto m = make();
  ASSERT_TRUE(m->addFolder(QUrl::fromLocalFile(folder("a", 4))));
  const QString id = m->tasks()[0].id;
  std::vector<AutoCompressManager::Progress> seen;
  QObject::connect(m.get(), &AutoCompressManager::runningProgressChanged, [&] {
    auto it = m->runningProgress().find(id);
    // The pair of -1 stands for "no entry", which no real report can produce, so removals show up
    // in the recorded sequence.
    seen.push_back(it == m->runningProgress().end() ? AutoCompressManager::Progress{-1, -1} : it->second);
  });
  // Both runs are queued before any result is handled, so the second waits behind the first and
  // meets a ledger that already knows all four files.
  m->runNow(id);
  m->runNow(id);
  settle(*m);
  EXPECT_EQ(recorder->mostAtOnce[dir.filePath("a")], 1);
  EXPECT_EQ(recorder->scanned.size(), 2u);
  EXPECT_EQ(m->tasks()[0].processedCount, 4) << "the second scan compressed nothing";
  EXPECT_EQ(m->tasks()[0].savedBytes, 400u);
  EXPECT_TRUE(m->runningProgress().empty());
  // The entry goes when the first scan ends and comes back with the second scan's first report.
  const auto gone = std::find(seen.begin(), seen.end(), AutoCompressManager::Progress{-1, -1});
  ASSERT_NE(gone, seen.end());
  ASSERT_NE(gone + 1, seen.end());
  EXPECT_EQ(*(gone + 1), (AutoCompressManager::Progress{1, 4}));
  EXPECT_EQ(seen.back(), (AutoCompressManager::Progress{-1, -1}));
}

TEST_F(AutoCompressManagerTest, ABatchOfSkippedFilesStillStampsTheFolderAndAVanishedFolderScansToZero) {
  auto m = make();
  ASSERT_TRUE(m->addFolder(QUrl::fromLocalFile(folder("a"))));
  const QString id = m->tasks()[0].id;
  // Set while no job is running, because the workers read it without a lock.
  recorder->skipNames = {"same.png"};
  clock.advance(1h);
  const int before = saves;
  m->handleChangedFiles(id, {QUrl::fromLocalFile(dir.filePath("a/same.png"))});
  settle(*m);
  EXPECT_EQ(m->tasks()[0].processedCount, 0);
  EXPECT_EQ(m->tasks()[0].lastActivityAt, clock.now());
  EXPECT_EQ(saves, before + 1);
  EXPECT_EQ(stored[0].lastActivityAt, clock.now());

  // A scan of the missing folder never reports progress, so its entry must be removed by the
  // scan's end alone.
  ASSERT_TRUE(QDir(dir.filePath("a")).removeRecursively());
  clock.advance(1h);
  m->runNow(id);
  settle(*m);
  EXPECT_EQ(m->tasks()[0].processedCount, 0);
  EXPECT_EQ(m->tasks()[0].lastActivityAt, clock.now());
  EXPECT_TRUE(m->runningProgress().empty());
}

TEST_F(AutoCompressManagerTest, EveryScanPurgesOriginalsPastTheRetentionInForce) {
  const KVArchiveStore support{[root = dir.filePath("support")] { return root; }};
  std::shared_ptr<KVHistoryDatabase> db = KVHistoryDatabaseRegistry::shared().open(support);
  ASSERT_TRUE(db);
  const KVTaskArchive archive(support, db, KVHistorySource::automatic);
  // Makes a run that looks `age` old: a source picture, its backup in the archive, and a record
  // dated back from the virtual clock. A failed ASSERT leaves only this lambda, not the test.
  auto oldRun = [&](const QString& id, std::chrono::hours age) {
    const QString source = dir.filePath("pictures/" + id + ".png");
    test::writeFile(source, "original");
    auto backup = archive.backupOriginal(QUrl::fromLocalFile(source), id, id + ".png");
    ASSERT_TRUE(backup);
    KVArchivedTask run;
    run.id = id;
    run.createdAt = clock.now() - age;
    KVArchivedFile file;
    file.sourcePath = source;
    file.backupRelPath = *backup;
    run.files = {file};
    ASSERT_TRUE(archive.record(run));
  };
  // 240 hours are ten days and 72 are three. A limit of 30 days keeps both runs, and a limit of 7
  // drops only the first.
  oldRun("ten-days", 240h);
  oldRun("three-days", 72h);
  int retentionDays = 30;
  int loads = 0;
  // Live watching is off, so the only scans are those the test asks for. The setting is read
  // through references to the locals above, which outlive the manager, so a new value applies from
  // the next scan.
  AutoCompressManager m(store, archive,
                        KVRetentionSettings{[&] {
                                              ++loads;
                                              return retentionDays;
                                            },
                                            [](int) {}},
                        false, services());
  ASSERT_TRUE(m.addFolder(QUrl::fromLocalFile(folder("a", 1))));
  m.runNow(m.tasks()[0].id);
  settle(m);
  EXPECT_EQ(loads, 1);
  EXPECT_TRUE(db->task("ten-days")->restorable) << "within 30 days";
  retentionDays = 7;
  m.runNow(m.tasks()[0].id);
  settle(m);
  EXPECT_EQ(loads, 2);
  // The purge deletes the run's stored originals but keeps its record, now marked as no longer
  // restorable.
  EXPECT_FALSE(db->task("ten-days")->restorable);
  EXPECT_FALSE(QFileInfo::exists(support.originalsDirectory() + "/ten-days"));
  EXPECT_TRUE(db->task("three-days")->restorable);
}

}  // namespace
}  // namespace kelvane
