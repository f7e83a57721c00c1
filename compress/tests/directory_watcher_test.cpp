// The watcher on real temporary trees, with inotifywait watching the same tree as an independent
// observer. The events are real; the quiet period runs in virtual time.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "directory_watcher.h"
#include "l10n.h"
#include "qt_test_files.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using l10n::localizedString;

// Waits in real time for something another thread does.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QThread::msleep(5);
  }
  return true;
}

// inotifywait -m -r on the same tree, reporting "EVENTS path" lines.
class Observer {
 public:
  explicit Observer(const QString& root) {
    process_.setProgram("inotifywait");
    process_.setArguments({"-m", "-r", "--format", "%e %w%f", "-e", "close_write", "-e", "moved_to", "-e", "modify",
                           "-e", "create", "-e", "delete_self", "-e", "move_self", root});
    process_.start();
    process_.waitForStarted();
    // It prints this on stderr once every watch is in place.
    process_.setReadChannel(QProcess::StandardError);
    while (!stderr_.contains("Watches established") && process_.waitForReadyRead(5000))
      stderr_ += process_.readAllStandardError();
    process_.setReadChannel(QProcess::StandardOutput);
  }
  ~Observer() {
    process_.terminate();
    process_.waitForFinished(3000);
  }
  bool ready() const { return stderr_.contains("Watches established"); }
  // How many lines name this event and path, after waiting until there are at least `atLeast`.
  int count(const QString& event, const QString& path, int atLeast = 1) {
    int n = 0;
    eventually(
        [&] {
          lines_ += QString::fromUtf8(process_.readAllStandardOutput());
          process_.waitForReadyRead(20);
          lines_ += QString::fromUtf8(process_.readAllStandardOutput());
          n = 0;
          for (const QString& line : lines_.split('\n'))
            if (line.section(' ', 0, 0).split(',').contains(event) && line.section(' ', 1) == path) ++n;
          return n >= atLeast;
        },
        3s);
    return n;
  }

 private:
  QProcess process_;
  QByteArray stderr_;
  QString lines_;
};

class DirectoryWatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    qputenv("XDG_STATE_HOME", QFile::encodeName(tmp.filePath("state")));
    root = tmp.filePath("parent/watched");
    ASSERT_TRUE(QDir().mkpath(root));
  }
  void TearDown() override { watcher.reset(); }

  void make(KVDirectoryWatcher::Options options = {}) {
    options.scheduler = &clock;
    options.onRescanNeeded = [this](const QUrl&) { ++rescans; };
    watcher = std::make_unique<KVDirectoryWatcher>(
        "T1", QUrl::fromLocalFile(root),
        [this](const std::vector<QUrl>& files) {
          std::lock_guard guard(lock);
          QStringList paths;
          for (const QUrl& u : files) paths << u.toLocalFile();
          calls.push_back(paths);
        },
        [this](const QString& message) {
          {
            std::lock_guard guard(lock);
            errors << message;
          }
          if (stopInOnError) watcher->stop();
        },
        std::move(options));
  }

  // Moves virtual time on and lets the flushes it started run on the watcher's queue.
  void advance(std::chrono::milliseconds step) {
    clock.advance(step);
    watcher->queue().sync([] {});
  }
  std::vector<QStringList> callsSoFar() {
    std::lock_guard guard(lock);
    return calls;
  }
  QStringList errorsSoFar() {
    std::lock_guard guard(lock);
    return errors;
  }
  bool waitForEvents(std::size_t n) {
    return eventually([&] { return watcher->eventCount() >= n; });
  }
  QString at(const QString& relative) const { return root + "/" + relative; }

  QTemporaryDir tmp;
  QString root;
  VirtualClock clock{WallTime(std::chrono::seconds(1'800'000'000))};
  std::unique_ptr<KVDirectoryWatcher> watcher;
  std::mutex lock;
  std::vector<QStringList> calls;
  QStringList errors;
  std::atomic<int> rescans{0};
  std::atomic<bool> stopInOnError{false};
};

TEST_F(DirectoryWatcher, TwoWritesApartWithinTheQuietPeriodGiveOneCallAQuietPeriodAfterTheSecond) {
  KELVANE_REQUIRE_TOOLS("inotifywait");
  Observer observer(root);
  ASSERT_TRUE(observer.ready());
  make();
  ASSERT_TRUE(watcher->start());

  test::writeFile(at("a.png"), "first");
  ASSERT_TRUE(waitForEvents(1));
  advance(300ms);
  test::writeFile(at("a.png"), "second");
  ASSERT_TRUE(waitForEvents(2));
  advance(599ms);
  EXPECT_TRUE(callsSoFar().empty());
  advance(1ms);
  EXPECT_EQ(callsSoFar(), (std::vector<QStringList>{{at("a.png")}}));
  EXPECT_EQ(observer.count("CLOSE_WRITE", at("a.png"), 2), 2);
  advance(10s);
  EXPECT_EQ(callsSoFar().size(), 1u);
}

// Only a finished write counts: a writer that pauses half-way is not reported until it closes.
TEST_F(DirectoryWatcher, AFileWrittenPausedAndFinishedIsReportedOnceAfterItIsClosed) {
  KELVANE_REQUIRE_TOOLS("inotifywait");
  Observer observer(root);
  ASSERT_TRUE(observer.ready());
  make();
  ASSERT_TRUE(watcher->start());

  QFile f(at("slow.jpg"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(4096, 'a'));
  f.flush();
  ASSERT_EQ(observer.count("MODIFY", at("slow.jpg")), 1);
  QThread::msleep(200);  // the same events reached the watcher; none of them counts
  advance(5s);
  EXPECT_EQ(watcher->eventCount(), 0u);
  EXPECT_TRUE(callsSoFar().empty());

  f.write(QByteArray(4096, 'b'));
  f.close();
  ASSERT_TRUE(waitForEvents(1));
  advance(600ms);
  EXPECT_EQ(callsSoFar(), (std::vector<QStringList>{{at("slow.jpg")}}));
  EXPECT_EQ(observer.count("CLOSE_WRITE", at("slow.jpg")), 1);
}

// A file written into a folder in the instant after its mkdir, before the folder can be watched,
// is found when the folder is.
TEST_F(DirectoryWatcher, AWriteRightAfterMkdirIsSeenAndTheNewFoldersAreWatched) {
  KELVANE_REQUIRE_TOOLS("inotifywait");
  Observer observer(root);
  ASSERT_TRUE(observer.ready());
  make();
  ASSERT_TRUE(watcher->start());
  EXPECT_EQ(watcher->watchCount(), 1u);

  QStringList expected;
  for (int i = 0; i < 10; ++i) {
    const QString file = at(QString("d%1/deeper/img.png").arg(i));
    test::writeFile(file, "x");  // mkdir -p, then the write at once
    expected << file;
  }
  ASSERT_TRUE(eventually([&] {
    advance(600ms);
    QStringList seen;
    for (const QStringList& c : callsSoFar()) seen << c;
    return std::all_of(expected.begin(), expected.end(), [&](const QString& f) { return seen.contains(f); });
  }));
  EXPECT_EQ(watcher->watchCount(), 21u);
  EXPECT_EQ(observer.count("CREATE", at("d9")), 1);

  // Hidden folders are not watched.
  ASSERT_TRUE(QDir().mkpath(at(".cache/x")));
  test::writeFile(at(".cache/x/a.png"), "x");
  QThread::msleep(100);
  watcher->queue().sync([] {});
  EXPECT_EQ(watcher->watchCount(), 21u);
}

TEST_F(DirectoryWatcher, AFolderMovedInBringsItsFilesAndAFolderMovedWithinKeepsBeingWatched) {
  KELVANE_REQUIRE_TOOLS("inotifywait");
  make();
  ASSERT_TRUE(watcher->start());
  test::writeFile(tmp.filePath("outside/x/y/img.png"), "x");

  ASSERT_EQ(::rename(QFile::encodeName(tmp.filePath("outside/x")), QFile::encodeName(at("x"))), 0);
  ASSERT_TRUE(waitForEvents(1));
  advance(600ms);
  EXPECT_EQ(callsSoFar(), (std::vector<QStringList>{{at("x/y/img.png")}}));
  EXPECT_EQ(watcher->watchCount(), 3u);

  // Renamed within the tree: the files are not new, and later writes carry the new path.
  ASSERT_EQ(::rename(QFile::encodeName(at("x")), QFile::encodeName(at("z"))), 0);
  test::writeFile(at("z/y/new.png"), "x");
  ASSERT_TRUE(eventually([&] {
    advance(600ms);
    return callsSoFar().size() >= 2;
  }));
  EXPECT_EQ(callsSoFar()[1], (QStringList{at("z/y/new.png")}));
  EXPECT_EQ(watcher->watchCount(), 3u);

  // Moved out: its watches go, and what happens there is not reported.
  ASSERT_EQ(::rename(QFile::encodeName(at("z")), QFile::encodeName(tmp.filePath("gone"))), 0);
  ASSERT_TRUE(eventually([&] { return watcher->watchCount() == 1u; }));
  test::writeFile(tmp.filePath("gone/y/later.png"), "x");
  QThread::msleep(100);
  advance(1s);
  EXPECT_EQ(callsSoFar().size(), 2u);
}

// The root moved away, deleted, or renamed through its parent: reported once, as invalid.
TEST_F(DirectoryWatcher, TheRootMovedDeletedOrRenamedThroughItsParentIsReportedOnce) {
  KELVANE_REQUIRE_TOOLS("inotifywait");
  struct Case {
    const char* name;
    std::function<void(const QString& parent, const QString& root)> act;
  };
  const Case cases[] = {
      {"mv root", [](const QString& p, const QString& r) { QDir().rename(r, p + "/renamed"); }},
      {"rm -r root", [](const QString&, const QString& r) { QDir(r).removeRecursively(); }},
      {"mv parent",
       [](const QString& p, const QString&) {
         QDir().rename(p, p + "-moved");
         // Nothing inside changes by the rename; the next write there shows it.
         test::writeFile(p + "-moved/watched/after.png", "x");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString parent = tmp.filePath(QString("case-%1").arg(&c - cases));
    root = parent + "/watched";
    test::writeFile(root + "/sub/a.png", "x");
    {
      std::lock_guard guard(lock);
      errors.clear();
      calls.clear();
    }
    make();
    ASSERT_TRUE(watcher->start());
    {
      Observer observer(parent);
      ASSERT_TRUE(observer.ready());
      c.act(parent, root);
      EXPECT_TRUE(eventually([&] {
        advance(600ms);
        return !errorsSoFar().empty();
      }));
    }
    advance(5s);
    EXPECT_EQ(errorsSoFar(), QStringList{localizedString("desktop.auto.errWatchInvalid")});
    EXPECT_TRUE(callsSoFar().empty());
    watcher.reset();
  }
}

TEST_F(DirectoryWatcher, StopWhileAFlushIsPendingDropsIt) {
  make();
  ASSERT_TRUE(watcher->start());
  test::writeFile(at("a.png"), "x");
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(watcher->pendingPaths(), std::vector<QString>{at("a.png")});
  watcher->stop();
  EXPECT_EQ(clock.pendingCount(), 0u);
  advance(5s);
  EXPECT_TRUE(callsSoFar().empty());
  EXPECT_TRUE(watcher->pendingPaths().empty());
  EXPECT_EQ(watcher->watchCount(), 0u);
}

// onError runs on the watcher's queue; a stop() there must not wait for itself.
TEST_F(DirectoryWatcher, StopInsideOnErrorRunsInline) {
  stopInOnError = true;
  make();
  ASSERT_TRUE(watcher->start());
  ASSERT_TRUE(QDir(root).removeRecursively());
  ASSERT_TRUE(eventually([&] { return !errorsSoFar().empty(); }));
  EXPECT_EQ(watcher->watchCount(), 0u);
  EXPECT_EQ(errorsSoFar().size(), 1);
}

// Failing inotify calls, through the seam: nothing stays watched after any of them.
TEST_F(DirectoryWatcher, StartFailuresReportTheirTextAndLeaveNothingWatched) {
  for (const char* folder : {"a/b", "c/d", "e"}) ASSERT_TRUE(QDir().mkpath(at(folder)));
  test::writeFile(tmp.filePath("plain-file"), "x");

  struct Case {
    const char* name;
    QString directory;
    int failInitWith;      // 0: init works
    int failAddWatchFrom;  // the call number from which inotify_add_watch fails with ENOSPC; 0: never
    const char* key;
  };
  const Case cases[] = {
      {"missing folder", tmp.filePath("nowhere"), 0, 0, "desktop.auto.errDirInaccessible"},
      {"a regular file", tmp.filePath("plain-file"), 0, 0, "desktop.auto.errDirInaccessible"},
      {"EMFILE at init", root, EMFILE, 0, "desktop.auto.errWatchCreateFailed"},
      {"ENOSPC on the root", root, 0, 1, "desktop.auto.errWatchStartFailed"},
      {"ENOSPC part-way", root, 0, 4, "desktop.auto.errWatchStartFailed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto added = std::make_shared<std::atomic<int>>(0);
    auto live = std::make_shared<std::atomic<int>>(0);
    KVDirectoryWatcher::Options options;
    InotifyCalls real = InotifyCalls::live();
    options.calls.init = [real, c](int flags) {
      if (c.failInitWith != 0) {
        errno = c.failInitWith;
        return -1;
      }
      return real.init(flags);
    };
    options.calls.addWatch = [real, c, added, live](int fd, const char* path, std::uint32_t mask) {
      if (c.failAddWatchFrom != 0 && ++*added >= c.failAddWatchFrom) {
        errno = ENOSPC;
        return -1;
      }
      const int wd = real.addWatch(fd, path, mask);
      if (wd >= 0) ++*live;
      return wd;
    };
    QString reported;
    watcher = std::make_unique<KVDirectoryWatcher>(
        "T2", QUrl::fromLocalFile(c.directory), [](const std::vector<QUrl>&) {},
        [&](const QString& m) { reported = m; }, options);
    EXPECT_FALSE(watcher->start());
    EXPECT_EQ(reported, localizedString(c.key));
    EXPECT_EQ(watcher->watchCount(), 0u);
    if (c.failAddWatchFrom == 4) {
      EXPECT_EQ(live->load(), 3);  // three were in place, all dropped again
    }
  }
}

// The watch limit reached by a folder that appears later: reported, and every watch dropped.
TEST_F(DirectoryWatcher, AFolderThatCannotBeWatchedLaterStopsTheWholeWatch) {
  KVDirectoryWatcher::Options options;
  InotifyCalls real = InotifyCalls::live();
  auto added = std::make_shared<std::atomic<int>>(0);
  options.calls.addWatch = [real, added](int fd, const char* path, std::uint32_t mask) {
    if (++*added > 1) {
      errno = ENOSPC;
      return -1;
    }
    return real.addWatch(fd, path, mask);
  };
  make(options);
  ASSERT_TRUE(watcher->start());
  ASSERT_TRUE(QDir().mkpath(at("new")));
  ASSERT_TRUE(eventually([&] { return !errorsSoFar().empty(); }));
  EXPECT_EQ(errorsSoFar(), QStringList{localizedString("desktop.auto.errWatchStartFailed")});
  EXPECT_EQ(watcher->watchCount(), 0u);
}

}  // namespace
}  // namespace kelvane
