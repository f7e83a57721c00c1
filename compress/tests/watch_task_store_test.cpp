/*
 * Checks how a list of watch tasks is written to a preferences file and read back. The tests save
 * through KVWatchTaskStore, look at the raw JSON through a separate Preferences object on the same
 * file, and then load, so the stored text and the decoded tasks are checked apart. Other tests put
 * hand-written JSON under the key first, to see which values empty the list and which only leave
 * one field unset. The last test needs no file and checks how a new task is built from a path.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "preferences.h"
#include "watch_task_store.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

class WatchTaskStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // directory.
    ASSERT_TRUE(dir.isValid());
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir.filePath("state")));
  }
  QString file() const { return dir.filePath("Kelvane.conf"); }
  Preferences prefs() const { return Preferences(file()); }
  QTemporaryDir dir;
};

// Derives the remaining fields from its arguments: the name is the last path section, so
// "/home/u/Downloads" gives "Downloads", and only an id ending in 1 is enabled, so "A-1" and "B-2"
// cover both values. The saved bytes exceed 4,294,967,295, so a 32-bit conversion on the way to
// the file or back would show.
KVWatchTask task(const QString& id, const QString& path, KVWatchStatus status, std::optional<WallTime> last) {
  KVWatchTask t;
  t.id = id;
  t.directoryPath = path;
  t.displayName = path.section('/', -1);
  t.enabled = id.endsWith('1');
  t.processedCount = 42;
  t.savedBytes = 5'000'000'000ull;
  t.lastActivityAt = last;
  t.status = status;
  return t;
}

TEST_F(WatchTaskStore, StoresTheExactKeysAndWholeSecondUtcDatesAndLoadsEveryTaskPaused) {
  // 2026-03-01T08:15:30.750Z: the fraction is dropped, not rounded.
  const WallTime when = WallTime(std::chrono::seconds(1772352930)) + 750ms;
  // Neither task starts out paused, so the paused status found after loading must come from the
  // load.
  const std::vector<KVWatchTask> tasks{
      task("A-1", "/home/u/Pictures/Shots", KVWatchStatus::error("x"), when),
      task("B-2", "/home/u/Downloads", KVWatchStatus::listening(), std::nullopt),
  };
  const KVWatchTaskStore store = KVWatchTaskStore::live(file());
  store.save(tasks);

  const QJsonArray stored = QJsonDocument::fromJson(prefs().string(KVWatchTaskStore::kKey)->toUtf8()).array();
  ASSERT_EQ(stored.size(), 2);
  const QJsonObject first = stored[0].toObject(), second = stored[1].toObject();
  // QJsonObject returns its keys sorted, hence the alphabetical list. The comparison is exact: a
  // status key, or a watchedUntil key for a task that has none, would fail it.
  EXPECT_EQ(first.keys(), (QStringList{"directoryPath", "displayName", "enabled", "id", "lastActivityAt",
                                       "processedCount", "savedBytes"}));
  EXPECT_EQ(first["lastActivityAt"].toString(), "2026-03-01T08:15:30Z");
  EXPECT_EQ(first["displayName"].toString(), "Shots");
  EXPECT_TRUE(first["enabled"].isBool());
  EXPECT_EQ(first["savedBytes"].toInteger(), 5'000'000'000);
  EXPECT_FALSE(second.contains("lastActivityAt"));

  const std::vector<KVWatchTask> loaded = store.load();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].status, KVWatchStatus::paused());
  EXPECT_EQ(loaded[1].status, KVWatchStatus::paused());
  EXPECT_EQ(loaded[0].lastActivityAt, WallTime(std::chrono::seconds(1772352930)));
  EXPECT_EQ(loaded[1].lastActivityAt, std::nullopt);
  // The second task is the one compared whole, because it has no activity time to lose a fraction;
  // apart from the status, each compared field must survive the round trip.
  KVWatchTask expected = tasks[1];
  expected.status = KVWatchStatus::paused();
  EXPECT_EQ(loaded[1], expected);
  EXPECT_EQ(loaded[0].id, "A-1");
  EXPECT_EQ(loaded[0].processedCount, 42);
}

// The time a folder was last watched is compared with file times, so it keeps its milliseconds;
// lists written before it existed load without it, and an unreadable one counts as absent.
TEST_F(WatchTaskStore, WatchedUntilKeepsMillisecondsAndMayBeAbsentOrUnreadable) {
  KVWatchTask t = task("A-1", "/p/a", KVWatchStatus::listening(), std::nullopt);
  t.watchedUntil = WallTime(std::chrono::seconds(1772352930)) + 750ms;
  const KVWatchTaskStore store = KVWatchTaskStore::live(file());
  store.save({t});
  const QJsonArray stored = QJsonDocument::fromJson(prefs().string(KVWatchTaskStore::kKey)->toUtf8()).array();
  EXPECT_EQ(stored[0].toObject()["watchedUntil"].toString(), "2026-03-01T08:15:30.750Z");
  ASSERT_EQ(store.load().size(), 1u);
  EXPECT_EQ(store.load()[0].watchedUntil, t.watchedUntil);

  const QString earlier =
      R"({"id":"A","directoryPath":"/p/a","displayName":"a","enabled":true,"processedCount":1,"savedBytes":2})";
  // chopped(1) takes off the closing brace so that one more key can be appended. An unreadable
  // watchedUntil leaves the task in the list, while an unreadable lastActivityAt, tested further
  // down, empties it.
  for (const QString& raw : {"[" + earlier + "]", "[" + earlier.chopped(1) + R"(,"watchedUntil":"soon"}])"}) {
    SCOPED_TRACE(raw.toStdString());
    const auto loaded = decodeWatchTasks(raw.toUtf8());
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ((*loaded)[0].watchedUntil, std::nullopt);
  }
}

TEST_F(WatchTaskStore, NothingStoredLoadsEmptyAndWritesNothing) {
  EXPECT_TRUE(KVWatchTaskStore::live(file()).load().empty());
  // An absent value is not an undecodable one, so nothing may appear under the side key.
  EXPECT_FALSE(prefs().contains(KVWatchTaskStore::kUndecodableKey));
}

// One bad element makes the whole list empty; the value moves aside before a save replaces it.
TEST_F(WatchTaskStore, AListThatDoesNotDecodeLoadsEmptyAndIsKeptUnderTheSideKey) {
  const QString good =
      R"({"id":"A","directoryPath":"/p/a","displayName":"a","enabled":true,"processedCount":1,"savedBytes":2})";
  // In order: enabled missing, enabled as a string, an unreadable date, a fractional count, and
  // text that is no JSON. The first two follow a valid element, which must not be loaded alone.
  const QString cases[] = {
      "[" + good + R"(,{"id":"B","directoryPath":"/p/b","displayName":"b","processedCount":1,"savedBytes":2}])",
      "[" + good +
          R"(,{"id":"B","directoryPath":"/p/b","displayName":"b","enabled":"yes","processedCount":1,"savedBytes":2}])",
      "[" + good.chopped(1) + R"(,"lastActivityAt":"yesterday"}])",
      "[" + good.chopped(1) + R"(,"processedCount":1.5}])",
      "not json",
  };
  for (const QString& raw : cases) {
    SCOPED_TRACE(raw.toStdString());
    // Removed in each round, so that the value found there later comes from this round's load.
    prefs().remove(KVWatchTaskStore::kUndecodableKey);
    prefs().setString(KVWatchTaskStore::kKey, raw);
    const KVWatchTaskStore store = KVWatchTaskStore::live(file());
    EXPECT_TRUE(store.load().empty());
    EXPECT_EQ(prefs().string(KVWatchTaskStore::kUndecodableKey), raw);
    store.save({task("C-1", "/p/c", KVWatchStatus::listening(), std::nullopt)});
    // The save replaces the main key only; the text set aside by the load has to outlast it.
    EXPECT_EQ(prefs().string(KVWatchTaskStore::kUndecodableKey), raw);
    EXPECT_EQ(store.load().size(), 1u);
  }
  // The good element alone, with extra keys, decodes.
  prefs().setString(KVWatchTaskStore::kKey, "[" + good.chopped(1) + R"(,"status":"error","extra":1}])");
  const auto loaded = KVWatchTaskStore::live(file()).load();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].status, KVWatchStatus::paused());
}

TEST(WatchTask, NewTaskHasAnUpperCaseIdAStandardizedPathAndListens) {
  const KVWatchTask t = KVWatchTask::make("/tmp/a/./b/../Shots/");
  // The "." goes, "b/.." cancels out and the trailing slash is dropped, which also keeps the
  // display name from being empty.
  EXPECT_EQ(t.directoryPath, "/tmp/a/Shots");
  EXPECT_EQ(t.displayName, "Shots");
  EXPECT_EQ(t.id, t.id.toUpper());
  EXPECT_EQ(t.id.size(), 36);
  EXPECT_EQ(t.status, KVWatchStatus::listening());
  EXPECT_NE(KVWatchTask::make("/tmp").id, t.id);
}

}  // namespace
}  // namespace kelvane
