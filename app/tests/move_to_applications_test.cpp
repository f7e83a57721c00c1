// The move offer: the decision table, the switches that skip it, the copy into ~/Applications
// (fresh, over an older copy, onto a copy that cannot be moved away) and the start of the copy
// without a shell.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "desktop_testing.h"
#include "log.h"
#include "move_to_applications.h"

namespace kelvane {
namespace {

// Exercises the move offer at three levels: the decision function against a table, the whole offer
// through an environment whose dialogs and program start are replaced by counters, and the copy
// and start steps called directly. The fixture gives each test a fresh source program and no
// Applications folder. The log and the trash are not cleared, so tests look there for particular
// content or only at what was added.
const QString kHomeApps = QStringLiteral("/home/ana/Applications");

TEST(ShouldOfferMove, FollowsTheTableRowByRow) {
  struct Row {
    const char* path;
    // Passed in rather than worked out from the path: /home/ana/ApplicationsOld/Kelvane.AppImage
    // appears with both values and gets opposite answers.
    bool translocated;
    bool selfContained;
    bool offer;
  };
  // Where rules collide, the refusal wins: the DerivedData row is both translocated and under
  // /Volumes/, yet expects no offer. The ApplicationsOld rows catch a bare prefix comparison,
  // since "/home/ana/Applications" is a prefix of that folder too.
  const Row rows[] = {
      // 1-2: build folders, also under /Volumes/ and when translocated.
      {"/Volumes/Dev/DerivedData/Kelvane/kelvane", true, true, false},
      {"/Volumes/Dev/Build/Products/Debug/kelvane", false, true, false},
      // 3-4: the Applications folders.
      {"/Applications/Kelvane.AppImage", true, true, false},
      {"/home/ana/Applications/Kelvane.AppImage", true, true, false},
      {"/home/ana/ApplicationsOld/Kelvane.AppImage", false, true, false},
      // 5: translocated (here: temporary folder, removable media, a mounted image), anywhere.
      {"/tmp/.mount_Kelvane/Kelvane.AppImage", true, true, true},
      {"/home/ana/ApplicationsOld/Kelvane.AppImage", true, true, true},
      // 6: under /Volumes/.
      {"/Volumes/Kelvane/Kelvane.AppImage", false, true, true},
      // 7: anywhere else, such as the Downloads folder.
      {"/home/ana/Downloads/Kelvane.AppImage", false, true, false},
      // A package or a build tree is never one file to move.
      {"/usr/bin/kelvane", false, false, false},
      {"/media/usb/kelvane/build/debug/app/kelvane", true, false, false},
      {"/Volumes/Kelvane/kelvane", false, false, false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(KVMoveToApplications::shouldOfferMove(QString::fromLatin1(row.path), row.translocated, kHomeApps,
                                                    row.selfContained),
              row.offer)
        << row.path << " translocated=" << row.translocated;
}

// Counts what the offer did. The environment's callbacks hold references to it, so it must outlive
// every environment built from it.
struct Recorder {
  int asked = 0;
  int failures = 0;
  QStringList relaunched;
  bool answer = true;
};

// Translocated and self-contained are both set, so the offer is due and a test only changes the
// setting it is about.
KVMoveToApplications::Environment offeredEnvironment(Recorder& recorder, const QString& bundle, const QString& apps) {
  KVMoveToApplications::Environment env;
  env.bundlePath = bundle;
  env.selfContained = true;
  env.translocated = true;
  env.homeApplications = apps;
  env.askToMove = [&recorder] {
    ++recorder.asked;
    return recorder.answer;
  };
  env.showCopyFailed = [&recorder] { ++recorder.failures; };
  env.relaunch = [&recorder](const QString& copy) { recorder.relaunched << copy; };
  return env;
}

// The file closes on return, which flushes the buffered bytes before anyone reads or runs it.
bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A missing file and an empty one both give an empty array.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class MoveToApplications : public ::testing::Test {
 protected:
  MoveToApplications() {
    test::programHome();
    bundle = source.filePath(QStringLiteral("Kelvane.AppImage"));
    apps = test::programHome().at(QStringLiteral("Applications"));
    // Must be gone before each test: the declined case asserts that the folder was never created.
    QDir(apps).removeRecursively();
    // 4108 bytes that differ from "old program", so the content tells which program a copy holds.
    // EXPECT is used because ASSERT cannot return from a constructor.
    EXPECT_TRUE(writeFile(bundle, QByteArray("new program ") + QByteArray(4096, 'n')));
    QFile::setPermissions(bundle, QFile::permissions(bundle) | QFile::ExeOwner);
  }
  QTemporaryDir source;
  QString bundle;
  QString apps;
};

TEST_F(MoveToApplications, TestRunsAndTheSwitchSkipTheOfferButOnlyTheValueOne) {
  Recorder recorder;
  // Declining keeps the four offers below from copying anything.
  recorder.answer = false;
  auto env = offeredEnvironment(recorder, bundle, apps);
  env.testHost = true;
  EXPECT_FALSE(KVMoveToApplications::offerMoveIfNeeded(env));
  EXPECT_EQ(recorder.asked, 0);
  env.testHost = false;
  env.skipVariable = QStringLiteral("1");
  EXPECT_FALSE(KVMoveToApplications::offerMoveIfNeeded(env));
  EXPECT_EQ(recorder.asked, 0);
  for (const char* value : {"true", "yes", "0", ""}) {
    env.skipVariable = QString::fromLatin1(value);
    EXPECT_FALSE(KVMoveToApplications::offerMoveIfNeeded(env));
  }
  // The count runs on from 0: one question for each of the four values, the empty one included.
  EXPECT_EQ(recorder.asked, 4);
  // Declined: nothing copied, nothing started.
  EXPECT_FALSE(QFileInfo::exists(apps));
  EXPECT_TRUE(recorder.relaunched.isEmpty());
}

TEST_F(MoveToApplications, CopiesIntoApplicationsAndStartsTheCopy) {
  Recorder recorder;
  const auto env = offeredEnvironment(recorder, bundle, apps);
  // The result is false although the copy was made and started, so the recorder tells the outcomes
  // apart, not the return value.
  EXPECT_FALSE(KVMoveToApplications::offerMoveIfNeeded(env));
  const QString copy = QDir(apps).filePath(QStringLiteral("Kelvane.AppImage"));
  ASSERT_EQ(recorder.relaunched, QStringList{copy});
  EXPECT_EQ(readFile(copy), readFile(bundle));
  EXPECT_TRUE(QFileInfo(copy).isExecutable());
  // Hidden files are listed too, so a leftover temporary file with a dot name would fail here.
  EXPECT_EQ(QDir(apps).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Kelvane.AppImage")});
  // Log lines are written from a queue; reading before it drains could miss the last one.
  sharedLogger().waitForQueuedLines();
  EXPECT_TRUE(test::loggedText(test::programHome()).contains(QStringLiteral("已移动到 ") + copy));
}

TEST_F(MoveToApplications, AnOlderCopyGoesToTheTrashFirst) {
  ASSERT_TRUE(QDir().mkpath(apps));
  const QString copy = QDir(apps).filePath(QStringLiteral("Kelvane.AppImage"));
  ASSERT_TRUE(writeFile(copy, "old program"));
  const auto outcome = KVMoveToApplications::copyToApplications(bundle, apps);
  ASSERT_EQ(outcome.copy, copy);
  EXPECT_FALSE(outcome.reusedExisting);
  EXPECT_EQ(readFile(copy), readFile(bundle));
  const QString trash = test::programHome().at(QStringLiteral("data/Trash/files"));
  // Searched by content, because the trash may rename a file whose name is already taken.
  bool trashed = false;
  for (const QString& name : QDir(trash).entryList(QDir::Files))
    trashed = trashed || readFile(QDir(trash).filePath(name)) == "old program";
  EXPECT_TRUE(trashed) << trash.toStdString();
}

TEST_F(MoveToApplications, ACopyThatCannotBeMovedAwayIsStartedAndTheLogSaysSo) {
  ASSERT_TRUE(QDir().mkpath(apps));
  const QString copy = QDir(apps).filePath(QStringLiteral("Kelvane.AppImage"));
  ASSERT_TRUE(writeFile(copy, "old program"));
  Recorder recorder;
  auto env = offeredEnvironment(recorder, bundle, apps);
  // With the old copy stuck in place, the offer starts it as it is instead of writing over it.
  env.moveToTrash = [](const QString&) { return false; };
  // Only text after this point counts: an earlier test may have logged a move to the same path.
  const qsizetype logged = test::loggedText(test::programHome()).size();
  EXPECT_FALSE(KVMoveToApplications::offerMoveIfNeeded(env));
  EXPECT_EQ(recorder.relaunched, QStringList{copy});
  EXPECT_EQ(readFile(copy), "old program");
  sharedLogger().waitForQueuedLines();
  const QString log = test::loggedText(test::programHome()).mid(logged);
  EXPECT_TRUE(log.contains(QStringLiteral("直接启动已有副本 ") + copy));
  EXPECT_FALSE(log.contains(QStringLiteral("已移动到 ") + copy));
}

TEST_F(MoveToApplications, AFailedCopyLeavesNothingAndTellsTheUser) {
  Recorder recorder;
  // The environment still names this path, so the copy fails for want of a source.
  QFile::remove(bundle);
  EXPECT_FALSE(KVMoveToApplications::offerMoveIfNeeded(offeredEnvironment(recorder, bundle, apps)));
  EXPECT_EQ(recorder.failures, 1);
  EXPECT_TRUE(recorder.relaunched.isEmpty());
  // Holds whether the folder was left empty or never created.
  EXPECT_TRUE(QDir(apps).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(MoveToApplications, TheCopyStartsWithoutAShellWhateverItsName) {
  // QCoreApplication keeps a reference to argc and uses argv, so both are declared before it and
  // outlive it.
  int argc = 1;
  char name[] = "move-test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  QTemporaryDir folder;
  // A name that a shell command line would turn into a second command.
  const QString copy = folder.filePath(QStringLiteral("\"; touch x; \""));
  const QString marker = folder.filePath(QStringLiteral("started"));
  // The script writes the variable it was given beside itself. The shell creates the marker empty
  // before echo fills it, hence the wait for content rather than for existence.
  ASSERT_TRUE(writeFile(copy, "#!/bin/sh\necho \"$KELVANE_RELAUNCH_AFTER_PID\" > \"$(dirname \"$0\")/started\"\n"));
  ASSERT_TRUE(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  ASSERT_TRUE(KVMoveToApplications::startCopy(copy));
  ASSERT_TRUE(test::waitUntil([&] { return !readFile(marker).isEmpty(); }, 5000));
  EXPECT_EQ(readFile(marker).trimmed(), QByteArray::number(QCoreApplication::applicationPid()));
  // An injected touch would leave x in the shell's working directory, so the likely ones are
  // checked.
  for (const QString& place : {folder.path(), QDir::homePath(), QDir::currentPath()})
    EXPECT_FALSE(QFileInfo::exists(QDir(place).filePath(QStringLiteral("x")))) << place.toStdString();
}

}  // namespace
}  // namespace kelvane
