// Kills a child process that runs the in-place flows (a file-manager request, a WebP conversion and
// a watched-folder scan over 20 real images) with SIGKILL at random moments, then reconciles the
// archive the way a new start does and checks every file: each user file is its original or a
// complete new image, every copy in Originals belongs to a complete run, every complete run
// restores its files byte for byte, and no temporary file is left anywhere.
#include <gtest/gtest.h>
#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "address_sanitizer.h"
#include "locations.h"
#include "qt_test_files.h"
#include "task_archive.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

// Where each corpus image goes: ten into the watched folder, nine into the request, one converted.
// Small images, so that a run takes about a second and the kills fall all over it; most of them
// do get smaller, so the run replaces files (the rest are kept as they are).
const std::pair<const char*, const char*> kImages[] = {
    {"pngsuite/basn0g08.png", "watched"},     {"pngsuite/basn0g16.png", "watched"},
    {"pngsuite/basn2c08.png", "watched"},     {"pngsuite/basn2c16.png", "watched"},
    {"pngsuite/basn3p08.png", "watched"},     {"pngsuite/basn4a08.png", "watched/sub"},
    {"pngsuite/basn4a16.png", "watched/sub"}, {"pngsuite/basn6a08.png", "watched/sub"},
    {"pngsuite/basn6a16.png", "watched/sub"}, {"pngsuite/ftbbn2c16.png", "watched/sub"},
    {"pngsuite/ftbgn2c16.png", "finder"},     {"pngsuite/ftbrn2c08.png", "finder"},
    {"pngsuite/ftbwn0g16.png", "finder"},     {"pngsuite/ftbbn3p08.png", "finder"},
    {"pngsuite/ftp0n0g08.png", "finder"},     {"pngsuite/ftp0n2c08.png", "finder"},
    {"pngsuite/ftp0n3p08.png", "finder"},     {"pngsuite/ftp1n3p08.png", "finder"},
    {"pngsuite/basn3p08-trns.png", "finder"}, {"pngsuite/ftbyn3p08.png", "convert"},
};

QCoreApplication& app() {
  static int argc = 1;
  static char arg0[] = "inplace_kill_slow_test";
  static char* argv[] = {arg0, nullptr};
  static QCoreApplication instance(argc, argv);
  return instance;
}

bool decodes(const QString& path) {
  QImage image;
  return image.load(path) && !image.isNull();
}

// One child's home: the images laid out, their original bytes by path.
struct Home {
  QTemporaryDir dir;
  std::map<QString, QByteArray> originals;

  Home() {
    for (const auto& [corpus, folder] : kImages) {
      const QString path = dir.filePath(QString::fromLatin1(folder) + "/" + QFileInfo(corpus).fileName());
      originals[path] = test::corpusFile(corpus);
      test::writeFile(path, originals[path]);
    }
  }
  QString path() const { return dir.path(); }
  KVArchiveStore store() const {
    return KVArchiveStore{[root = dir.filePath("data/Kelvane")] { return root; }};
  }
};

// Starts the child and answers its pid; it runs in the home's own XDG folders. The child is
// spawned, not forked: a fork of this sanitized process copies the page tables of its shadow memory
// at every one of the many starts.
pid_t startChild(const Home& home, const QString& fault = {}) {
  const std::string child = kelvane::test::location("KELVANE_INPLACE_RUN_CHILD");
  const std::string root = QFile::encodeName(home.path()).toStdString();
  const std::string faultArg = fault.toStdString();
  const std::map<std::string, std::string> replaced = {{"XDG_DATA_HOME", root + "/data"},
                                                       {"XDG_CONFIG_HOME", root + "/config"},
                                                       {"XDG_STATE_HOME", root + "/state"},
                                                       {"QT_QPA_PLATFORM", "offscreen"}};
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view line(*entry);
    if (!replaced.contains(std::string(line.substr(0, line.find('='))))) environment.emplace_back(line);
  }
  for (const auto& [name, value] : replaced) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& line : environment) envp.push_back(line.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {const_cast<char*>(child.c_str()), const_cast<char*>(root.c_str())};
  if (!fault.isEmpty()) argv.push_back(const_cast<char*>(faultArg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, child.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(failed, 0) << "cannot start " << child << ": " << std::strerror(failed);
  return failed == 0 ? pid : -1;
}

// Waits for the child; its exit status, or -signal when a signal ended it.
int reap(pid_t pid) {
  if (pid <= 0) return 127;  // never started: waitpid would take any child
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Everything wrong with the home after a reconciliation, one line each; empty when consistent.
QStringList inconsistencies(const Home& home) {
  QStringList faults;
  const KVArchiveStore store = home.store();
  KVHistoryDatabaseRegistry registry;
  const auto db = registry.open(store);
  if (!db) return {"the history does not open"};
  const KVTaskArchive archive(store, db, KVHistorySource::finder);
  // This process's token is not the child's: every pending run is a leftover, as at a new start.
  (void)archive.reconcile(std::chrono::system_clock::now());
  if (!db->pendingRuns().empty()) faults << "pending runs remain";

  QDirIterator all(home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (all.hasNext()) {
    const QString name = QFileInfo(all.next()).fileName();
    if (name.startsWith(".kelvane-tmp-") || name.startsWith(".kelvane-restore-")) faults << "left over: " + name;
  }

  // Each user file is its original or a complete new image; a conversion's WebP stands in for its
  // source.
  for (const auto& [path, bytes] : home.originals) {
    const QString webp = QFileInfo(path).path() + "/" + QFileInfo(path).completeBaseName() + ".webp";
    const bool converted = path.contains("/convert/") && QFileInfo::exists(webp);
    if (converted) {
      if (QFileInfo::exists(path)) faults << "converted and still there: " + path;
      if (!decodes(webp)) faults << "conversion does not decode: " + webp;
      continue;
    }
    if (!QFileInfo::exists(path)) {
      faults << "missing: " + path;
      continue;
    }
    if (test::readFile(path) != bytes && !decodes(path)) faults << "neither original nor complete: " + path;
  }

  // Every copy belongs to a complete run that names it.
  std::map<QString, KVArchivedTask> runs;
  for (const KVArchivedTask& task : db->allTasks()) runs[task.id] = task;
  QDirIterator copies(store.originalsDirectory(), QDir::Files | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
  while (copies.hasNext()) {
    const QString relative = QDir(store.originalsDirectory()).relativeFilePath(copies.next());
    const QString id = relative.section('/', 0, 0);
    const QString rest = relative.section('/', 1);
    const auto run = runs.find(id);
    bool named = false;
    if (run != runs.end())
      for (const KVArchivedFile& f : run->second.files) named = named || f.backupRelPath == rest;
    if (!named) faults << "copy without a run: " + relative;
  }

  // Every complete run restores its replaced files byte for byte.
  for (const auto& [id, task] : runs) {
    if (!task.restorable) continue;
    const KVRestoreOutcome outcome = archive.restore(id);
    if (outcome.kind != KVRestoreOutcome::Kind::restored || outcome.failedCount != 0) faults << "restore failed: " + id;
    for (const KVArchivedFile& f : task.files) {
      if (!f.backupRelPath) continue;
      const auto original = home.originals.find(f.sourcePath);
      if (original == home.originals.end()) {
        faults << "run names an unknown file: " + f.sourcePath;
      } else if (test::readFile(f.sourcePath) != original->second) {
        faults << "restored file differs: " + f.sourcePath;
      }
    }
  }
  return faults;
}

class InplaceKill : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    for (const auto& image : kImages) KELVANE_REQUIRE_CORPUS(image.first);
  }
};

// 200 kills at random moments of the whole run (50 in the sanitizer build, whose child runs many
// times slower; the memory checks are what that build adds, and 50 runs cover them); the shortest of
// three uncut runs first gives the span to draw from (one run slowed by a busy moment would put most
// kills after the end of the quicker runs that follow).
TEST_F(InplaceKill, AKillAtAnyMomentLeavesEverythingConsistent) {
  std::chrono::microseconds span = std::chrono::microseconds::max();
  for (int uncut = 0; uncut < 3; ++uncut) {
    Home home;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(reap(startChild(home)), 0);
    span = std::min(span,
                    std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started));
    EXPECT_EQ(inconsistencies(home), QStringList());
    // The uncut run did replace files, so the kills below land among real replaces.
    KVHistoryDatabaseRegistry registry;
    const auto db = registry.open(home.store());
    ASSERT_TRUE(db);
    int done = 0;
    for (const KVArchivedTask& task : db->allTasks()) done += task.doneCount();
    EXPECT_GE(done, 8);
  }

  std::mt19937_64 random(20261215);
  std::uniform_int_distribution<std::int64_t> moment(0, span.count());
#if defined(KELVANE_ADDRESS_SANITIZER)
  constexpr int kKills = 50;
#else
  constexpr int kKills = 200;
#endif
  int killedMidway = 0;
  for (int i = 0; i < kKills; ++i) {
    Home home;
    const pid_t pid = startChild(home);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(pid, SIGKILL);
    if (reap(pid) == -SIGKILL) ++killedMidway;
    const QStringList faults = inconsistencies(home);
    EXPECT_EQ(faults, QStringList()) << "kill " << i;
    if (!faults.isEmpty()) break;
  }
  // Most kills land while the child runs (the rest after it finished, which must be consistent
  // too); a loaded machine only makes the run longer and the share larger.
  EXPECT_GE(killedMidway, kKills / 2);
  std::printf("kills: %d, of which while the run was going: %d\n", kKills, killedMidway);
}

// A failed sync or rename is reported as the file's failure and leaves that file as it was.
TEST_F(InplaceKill, AFailedSyncOrRenameLeavesTheFileAndIsReported) {
  for (const QString& fault : {QStringLiteral("fail-sync"), QStringLiteral("fail-rename")}) {
    SCOPED_TRACE(fault.toStdString());
    Home home;
    ASSERT_EQ(reap(startChild(home, fault)), 0);
    KVHistoryDatabaseRegistry registry;
    const auto db = registry.open(home.store());
    ASSERT_TRUE(db);
    int failedWrites = 0;
    for (const KVArchivedTask& task : db->allTasks()) {
      for (const KVArchivedFile& f : task.files) {
        if (f.status != KVArchivedFileStatus::failed) continue;
        ++failedWrites;
        EXPECT_TRUE(f.note && !f.note->isEmpty());
        EXPECT_EQ(test::readFile(f.sourcePath), home.originals.at(f.sourcePath)) << qPrintable(f.sourcePath);
      }
    }
    EXPECT_EQ(failedWrites, 1);
    EXPECT_EQ(inconsistencies(home), QStringList());
  }
}

}  // namespace
}  // namespace kelvane
