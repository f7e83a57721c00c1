/*
 * Exercises the workspace view model and the store of directory settings through their public
 * calls, with preferences, image files and an archive behind them. A test first puts preferences
 * or files in place and then calls makeModel(), since a new model is what picks up stored values;
 * calling it again stands for a restart. add() starts a run that goes on after the call returns,
 * so waitIdle() has to come before results are checked. Notifications of task changes follow a
 * clock that the test advances by hand, which makes the interval checks exact.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "l10n.h"
#include "preferences.h"
#include "workspace_test_support.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using test::corpusFile;
using test::writeFile;

// The keys are written out here, so a model that reads or writes under other names fails these
// tests.
const QString kQualityKey = QStringLiteral("ai.kelvane.workspace.customQuality.v1");
const QString kModeKey = QStringLiteral("ai.kelvane.workspace.customMode.v1");
const QString kTargetKey = QStringLiteral("ai.kelvane.workspace.customTargetBytes.v1");

using WorkspaceModel = test::WorkspaceTest;

// A stored number outside its range counts as absent and is not clamped: quality 101 gives the
// default 80, not 100. The rows pin both ends of each range, 1 to 100 for quality and 10240 to
// 104857600 for the target. The mode must match exactly, so "SIZE" gives quality. Each setting is
// judged alone: in the third row the mode size is kept although both numbers are refused.
TEST_F(WorkspaceModel, StoredCustomSettingsAreTakenOnlyWithinTheirRanges) {
  struct Case {
    std::optional<QString> quality, mode, target;
    int wantQuality;
    KVCustomControlMode wantMode;
    std::uint64_t wantTarget;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, 80, KVCustomControlMode::quality, 204800},
      {"0", "quality", "10239", 80, KVCustomControlMode::quality, 204800},
      {"101", "size", "104857601", 80, KVCustomControlMode::size, 204800},
      {"1", "SIZE", "10240", 1, KVCustomControlMode::quality, 10240},
      {"100", "size", "104857600", 100, KVCustomControlMode::size, 104857600},
      {"abc", "", "-5", 80, KVCustomControlMode::quality, 204800},
  };
  for (const auto& c : cases) {
    Preferences prefs = Preferences::standard();
    for (const auto& [key, value] : {std::pair{kQualityKey, c.quality}, {kModeKey, c.mode}, {kTargetKey, c.target}}) {
      if (value) {
        prefs.setString(key, *value);
      } else {
        // Absence is a case of its own, different from the stored empty string that the last row
        // uses for the mode.
        prefs.remove(key);
      }
    }
    makeModel();
    EXPECT_EQ(model->customQuality(), c.wantQuality) << c.quality.value_or("-").toStdString();
    EXPECT_EQ(model->customMode(), c.wantMode) << c.mode.value_or("-").toStdString();
    EXPECT_EQ(model->customTargetBytes(), c.wantTarget) << c.target.value_or("-").toStdString();
  }
}

TEST_F(WorkspaceModel, OnlyChangesOfTheCustomSettingsAreWritten) {
  makeModel();
  const Preferences prefs = Preferences::standard();
  for (const QString& key : {kQualityKey, kModeKey, kTargetKey}) EXPECT_FALSE(prefs.contains(key)) << key.toStdString();

  // 80 is the value already in force, so this is no change and nothing is stored.
  model->setCustomQuality(80);
  EXPECT_FALSE(prefs.contains(kQualityKey));
  model->setCustomQuality(60);
  EXPECT_EQ(prefs.integer(kQualityKey), 60);
  // What gets stored is the clamped value, 100. A stored 250 would be refused by the next model,
  // which would fall back to 80.
  model->setCustomQuality(250);
  EXPECT_EQ(prefs.integer(kQualityKey), 100);
  model->setCustomTargetBytes(5000);
  EXPECT_EQ(prefs.integer(kTargetKey), 10240);
  model->setCustomMode(KVCustomControlMode::size);
  EXPECT_EQ(prefs.string(kModeKey), "size");

  // A new model reads what the last one wrote.
  makeModel();
  EXPECT_EQ(model->customQuality(), 100);
  EXPECT_EQ(model->customTargetBytes(), 10240u);
  EXPECT_EQ(model->customMode(), KVCustomControlMode::size);
}

// Of the five files in the folder, a.png and b.gif become tasks and notes.txt is the one counted
// in the notice. The hidden image and the one under _compressed are passed over without being
// counted, so the notice is 1, not 3.
TEST_F(WorkspaceModel, AddingAFolderListsItsImagesAndCountsTheRest) {
  KELVANE_REQUIRE_CORPUS("pngsuite/basn2c08.png", "gif/smile.gif");
  copyCorpus("pngsuite/basn2c08.png", "a.png", "drop");
  copyCorpus("gif/smile.gif", "b.gif", "drop");
  writeFile(at("drop/notes.txt"), "text");
  writeFile(at("drop/.hidden.png"), corpusFile("pngsuite/basn2c08.png"));
  copyCorpus("pngsuite/basn2c08.png", "old.png", "drop/_compressed");
  makeModel();
  int changes = 0;
  QObject scope;  // ends the connection before the locals it captures go
  QObject::connect(model.get(), &WorkspaceViewModel::changed, &scope, [&] { ++changes; });

  model->add({QUrl::fromLocalFile(at("drop"))});
  // add() has notified by the time it returns; how often is left open.
  EXPECT_GE(changes, 1);
  ASSERT_EQ(model->tasks().size(), 2u);
  EXPECT_EQ(model->ignoredNonImageNotice(), 1);
  ASSERT_EQ(model->importRoots().size(), 1u);
  EXPECT_EQ(model->importRoots()[0], QUrl::fromLocalFile(at("drop")));
  EXPECT_TRUE(model->isRunning());
  ASSERT_TRUE(waitIdle());
  for (const KVFileTask* t : model->tasks()) EXPECT_EQ(t->status(), KVTaskStatus::done);
  EXPECT_TRUE(model->hasUnsavedResults());

  // The same file in a later add is a second task; within one add it is one. An add that yields
  // nothing still clears the notice and leaves the roots alone.
  model->add({QUrl::fromLocalFile(at("drop/a.png")), QUrl::fromLocalFile(at("drop/a.png"))});
  EXPECT_EQ(model->tasks().size(), 3u);
  EXPECT_EQ(model->ignoredNonImageNotice(), 0);
  model->add({QUrl::fromLocalFile(at("missing.png"))});
  EXPECT_EQ(model->tasks().size(), 3u);
  EXPECT_EQ(model->importRoots()[0], QUrl::fromLocalFile(at("drop")));
}

TEST_F(WorkspaceModel, RetryRequeuesOnlyFailedAndGuardBlockedTasks) {
  KELVANE_REQUIRE_CORPUS("pngsuite/basn2c08.png");
  const QUrl good = copyCorpus("pngsuite/basn2c08.png", "good.png");
  writeFile(at("broken.png"), "not an image");
  makeModel();
  model->add({good, QUrl::fromLocalFile(at("broken.png"))});
  ASSERT_TRUE(waitIdle());
  KVFileTask* done = taskNamed("good.png");
  KVFileTask* failed = taskNamed("broken.png");
  ASSERT_EQ(done->status(), KVTaskStatus::done);
  ASSERT_EQ(failed->status(), KVTaskStatus::failed);
  ASSERT_TRUE(failed->error().has_value());

  // The result is kept aside because an unchanged status alone would not show a task that had been
  // compressed again.
  const auto doneResult = done->result();
  model->retry(done);
  EXPECT_EQ(done->status(), KVTaskStatus::done);
  EXPECT_EQ(done->result(), doneResult);
  EXPECT_FALSE(model->isRunning());

  // Mended on disk, the failed file compresses on retry.
  writeFile(at("broken.png"), corpusFile("pngsuite/basn2c08.png"));
  // The retry has to read the file anew: with the bytes of the first run it would fail again.
  model->retry(failed);
  // The old error goes as soon as the task is queued, before the new run has an outcome.
  EXPECT_FALSE(failed->error().has_value());
  EXPECT_TRUE(model->isRunning());
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(failed->status(), KVTaskStatus::done);
}

TEST_F(WorkspaceModel, ClearAllIsRefusedWhileARunIsGoing) {
  KELVANE_REQUIRE_CORPUS("pngsuite/basn2c08.png");
  // An engine held until the test lets it go, so the run is surely in progress.
  auto release = std::make_shared<std::atomic<bool>>(false);
  KVWorkspaceEngine engine = KVWorkspaceEngine::live();
  // The lambda holds its own share of the flag, so copies of the engine and the test see one
  // value.
  engine.compress = [release](const QByteArray& data, const KVCompressOptions& options) {
    while (!release->load()) std::this_thread::sleep_for(1ms);
    return engineCompress(data, options);
  };
  makeModel(engine);
  model->add({copyCorpus("pngsuite/basn2c08.png", "a.png"), copyCorpus("pngsuite/basn2c08.png", "b.png")});
  ASSERT_TRUE(model->isRunning());
  // With the engine held neither task can finish, so this call has to leave the list alone.
  model->clearAll();
  EXPECT_EQ(model->tasks().size(), 2u);
  release->store(true);
  ASSERT_TRUE(waitIdle());
  model->clearAll();
  EXPECT_TRUE(model->tasks().empty());
  EXPECT_EQ(model->ignoredNonImageNotice(), 0);
  EXPECT_FALSE(model->hasUnsavedResults());
}

// Task changes are gathered: the first one opens an interval of 120 ms, and a single notification
// comes at its end.
TEST_F(WorkspaceModel, ManyTaskChangesWithinTheIntervalNotifyOnce) {
  KELVANE_REQUIRE_CORPUS("pngsuite/basn2c08.png");
  makeModel();
  model->add({copyCorpus("pngsuite/basn2c08.png", "a.png"), copyCorpus("pngsuite/basn2c08.png", "b.png")});
  ASSERT_TRUE(waitIdle());
  clock.advance(1s);  // delivers what the run changed

  int changes = 0;
  QObject scope;  // ends the connection before the locals it captures go
  QObject::connect(model.get(), &WorkspaceViewModel::changed, &scope, [&] { ++changes; });
  // Each text differs from the last one given to the same task, so all 50 calls are real changes,
  // spread over both tasks.
  for (int i = 0; i < 50; ++i) model->tasks()[i % 2]->setGuardReason(QString::number(i));
  EXPECT_EQ(changes, 0);
  clock.advance(119ms);
  EXPECT_EQ(changes, 0);
  clock.advance(1ms);
  EXPECT_EQ(changes, 1);
  clock.advance(1s);
  EXPECT_EQ(changes, 1);
  // The next change opens a new interval.
  model->tasks()[0]->setGuardReason(std::nullopt);
  clock.advance(120ms);
  EXPECT_EQ(changes, 2);
}

TEST_F(WorkspaceModel, OwnsTheSharedServicesAndTheRecordStore) {
  makeModel();
  EXPECT_FALSE(model->accountSession().isSignedIn());
  EXPECT_FALSE(model->accountSession().sessionRevoked());
  EXPECT_EQ(model->messageCenter().unreadCount(), 0);
  EXPECT_TRUE(model->recordStore().archive.db() != nullptr);
  EXPECT_TRUE(model->recordStore().tasks().empty());
  // Making the model is enough to create the archive's file; nothing has been recorded yet.
  EXPECT_TRUE(QFileInfo::exists(home.at("data/Kelvane/history.sqlite")));

  // A message centre's change reaches the model's observers at once.
  int changes = 0;
  QObject scope;  // ends the connection before the locals it captures go
  QObject::connect(model.get(), &WorkspaceViewModel::changed, &scope, [&] { ++changes; });
  // Passed on without any advance of the clock, unlike task changes, which wait for their
  // interval.
  emit model->messageCenter().changed();
  EXPECT_EQ(changes, 1);

  // Runs recorded earlier are listed, newest first.
  KVArchivedTask older, newer;
  older.id = "older";
  older.createdAt = WallTime{} + 1h;
  newer.id = "newer";
  newer.createdAt = WallTime{} + 2h;
  // Recorded oldest first, so a list in order of insertion would fail the check below.
  ASSERT_TRUE(model->recordStore().archive.record(older).has_value());
  ASSERT_TRUE(model->recordStore().archive.record(newer).has_value());
  makeModel();
  ASSERT_EQ(model->recordStore().tasks().size(), 2u);
  EXPECT_EQ(model->recordStore().tasks()[0].id, "newer");
}

// The store is made once while the preferences change under it, so each load has to read them
// afresh. Absent, empty and relative paths fall back to the default folder; an absolute one is
// taken as it stands.
TEST_F(WorkspaceModel, DirectorySettingsStore) {
  const KVDirectorySettingsStore store = KVDirectorySettingsStore::live();
  Preferences prefs = Preferences::standard();
  const QUrl downloads = KVOutputPlanner::defaultSaveDirectory();
  struct Case {
    std::optional<QString> stored;
    QUrl want;
  } cases[] = {
      {std::nullopt, downloads},
      {"", downloads},
      {"relative/folder", downloads},
      {at("chosen"), QUrl::fromLocalFile(at("chosen"))},
      // A folder that is gone is still the user's choice: whoever writes there deals with it.
      {at("deleted/long/ago"), QUrl::fromLocalFile(at("deleted/long/ago"))},
  };
  for (const auto& c : cases) {
    if (c.stored) {
      prefs.setString("ai.kelvane.defaultSaveDirectory.v1", *c.stored);
    } else {
      prefs.remove("ai.kelvane.defaultSaveDirectory.v1");
    }
    EXPECT_EQ(store.loadSaveDirectory(), c.want) << c.stored.value_or("-").toStdString();
  }
  store.saveSaveDirectory(QUrl::fromLocalFile(at("picked")));
  EXPECT_EQ(store.loadSaveDirectory(), QUrl::fromLocalFile(at("picked")));
  // Saving no folder removes the key, which brings the default folder back on the next load.
  store.saveSaveDirectory(std::nullopt);
  EXPECT_FALSE(prefs.contains("ai.kelvane.defaultSaveDirectory.v1"));

  EXPECT_EQ(store.loadRightClickMode(), KVRightClickSaveMode::overwriteInPlace);
  store.saveRightClickMode(KVRightClickSaveMode::toSaveDirectory);
  EXPECT_EQ(prefs.string("ai.kelvane.rightClickSaveMode.v1"), "toSaveDirectory");
  EXPECT_EQ(store.loadRightClickMode(), KVRightClickSaveMode::toSaveDirectory);
  // Names are matched whole and with their case: one trailing blank is enough to fall back to
  // overwriting in place.
  for (const char* stored : {"somethingElse", "ToSaveDirectory", "toSaveDirectory ", "1", ""}) {
    prefs.setString("ai.kelvane.rightClickSaveMode.v1", stored);
    EXPECT_EQ(store.loadRightClickMode(), KVRightClickSaveMode::overwriteInPlace) << stored;
  }
  EXPECT_EQ(title(KVRightClickSaveMode::toSaveDirectory), l10n::localizedString("desktop.dir.toSaveDirectory"));
  // The check above would also pass if both sides gave back the bare key; this one rules that out.
  EXPECT_NE(title(KVRightClickSaveMode::toSaveDirectory), "desktop.dir.toSaveDirectory");
}

}  // namespace
}  // namespace kelvane
