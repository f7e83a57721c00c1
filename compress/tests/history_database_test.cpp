/*
 * Tests the task history store against a real SQLite file. Each fixture object points the user
 * data folder at a fresh temporary directory, and most tests then work through two connections:
 * the database object under test and the sqlite3 command line tool. The tool reads back what was
 * committed, and also sets up old schemas, triggers and dropped tables behind the object's back.
 * makeTask gives the same task for the same arguments, so whole records can be compared after a
 * round trip.
 */
#include <gtest/gtest.h>

#include <limits>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>

#include "history_database.h"
#include "l10n.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

Clock::time_point atMillis(std::int64_t ms) { return Clock::time_point(std::chrono::milliseconds(ms)); }

// Equal arguments give equal tasks, so a test can rebuild the expected record instead of keeping
// it. Files with an odd index have no backup path, and every third file is failed with a note:
// three files make 2 done and 1 failed, 3003 bytes in and 1203 out. The non-ASCII text checks that
// strings survive storage. Zero files give a single task with no files and zero totals.
KVArchivedTask makeTask(const QString& id, std::int64_t createdMs, int fileCount = 2) {
  KVArchivedTask t;
  t.id = id;
  t.createdAt = atMillis(createdMs);
  t.kind = fileCount > 1 ? KVArchivedTaskKind::folder : KVArchivedTaskKind::single;
  t.displayName = QStringLiteral("照片 ") + id;
  for (int i = 0; i < fileCount; ++i) {
    KVArchivedFile f;
    f.sourcePath = QStringLiteral("/home/u/Pictures/%1-%2.png").arg(id).arg(i);
    f.backupRelPath = i % 2 == 0 ? std::optional<QString>(QStringLiteral("%1.png").arg(i)) : std::nullopt;
    f.inputSize = 1000 + static_cast<std::uint64_t>(i);
    f.outputSize = 400 + static_cast<std::uint64_t>(i);
    f.status = i % 3 == 2 ? KVArchivedFileStatus::failed : KVArchivedFileStatus::done;
    f.note = i % 3 == 2 ? std::optional<QString>(QStringLiteral("太大")) : std::nullopt;
    t.totalInput += f.inputSize;
    t.totalOutput += f.outputSize;
    t.files.push_back(f);
  }
  return t;
}

class HistoryDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    // Has to be set before QStandardPaths is asked, as the generic data folder follows this
    // variable; otherwise the tests would work in the user's own data folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    const QString support = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Kelvane";
    ASSERT_TRUE(QDir().mkpath(support));
    path = support + "/history.sqlite";
    KELVANE_REQUIRE_TOOLS("sqlite3");
  }

  // Runs statements through the sqlite3 tool, a connection of its own, read-only unless asked.
  QString tool(const QString& statements, bool readOnly = true) const {
    QProcess p;
    QStringList args;
    if (readOnly) args << "-readonly";
    args << path << statements;
    p.start("sqlite3", args);
    // The exit code is not looked at. Error text is part of the answer instead, so a failed query
    // shows up as a value that differs from the expected one.
    p.waitForFinished(30'000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
  }

  std::shared_ptr<KVHistoryDatabase> openDb() {
    auto db = KVHistoryDatabase::open(path);
    EXPECT_TRUE(db) << (db ? "" : db.error().message().toStdString());
    return db ? *db : nullptr;
  }

  QTemporaryDir home;
  QString path;
};

TEST_F(HistoryDatabase, NewFileHasTheSchemaInWalMode) {
  auto db = openDb();
  ASSERT_TRUE(db);
  EXPECT_EQ(tool("PRAGMA journal_mode;"), "wal");
  EXPECT_EQ(tool("PRAGMA user_version;"), "2");
  EXPECT_EQ(tool("PRAGMA integrity_check;"), "ok");
  EXPECT_EQ(tool("PRAGMA foreign_key_check;"), "");
  // The name filter leaves out the indexes SQLite makes by itself for primary keys, whose names
  // start with sqlite_autoindex.
  EXPECT_EQ(tool("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name;"),
            "idx_task_files_format\nidx_task_files_task\nidx_tasks_created_at\nidx_tasks_restorable_created\n"
            "idx_tasks_source_created\nidx_tasks_state");
  EXPECT_EQ(tool("SELECT group_concat(name || ':' || type || ':' || \"notnull\" || ':' || pk, ' ') "
                 "FROM pragma_table_info('tasks');"),
            "id:TEXT:1:1 created_at:INTEGER:1:0 kind:TEXT:1:0 display_name:TEXT:1:0 total_input:INTEGER:1:0 "
            "total_output:INTEGER:1:0 restorable:INTEGER:1:0 source:TEXT:1:0 state:TEXT:1:0 owner:TEXT:0:0");
  // The last number is the column's place in the primary key, counted from 1, so task_id and
  // ordinal together form a compound key.
  EXPECT_EQ(tool("SELECT group_concat(name || ':' || type || ':' || \"notnull\" || ':' || pk, ' ') "
                 "FROM pragma_table_info('task_files');"),
            "task_id:TEXT:1:1 ordinal:INTEGER:1:2 source_path:TEXT:1:0 backup_rel_path:TEXT:0:0 input_size:INTEGER:1:0 "
            "output_size:INTEGER:1:0 status:TEXT:1:0 note:TEXT:0:0 output_format:TEXT:0:0 destination_path:TEXT:0:0 "
            "temporary_name:TEXT:0:0 output_digest:TEXT:0:0");
  EXPECT_EQ(tool("SELECT strict FROM pragma_table_list WHERE name IN ('tasks', 'task_files');"), "1\n1");
  EXPECT_EQ(tool("SELECT \"table\" || ' ' || on_delete FROM pragma_foreign_key_list('task_files');"), "tasks CASCADE");
  EXPECT_EQ(tool("SELECT dflt_value FROM pragma_table_info('tasks') WHERE name = 'source';"), "'manual'");
}

TEST_F(HistoryDatabase, ExistingVersionsAreMigratedOrLeftAlone) {
  struct Case {
    const char* version;
    bool opens;
  };
  // A file from a newer program, a current one and an unknown one: none gets any schema statement.
  for (const Case c : {Case{"7", true}, Case{"2", true}, Case{"-1", false}}) {
    SCOPED_TRACE(c.version);
    QFile::remove(path);
    tool(QStringLiteral("PRAGMA user_version = %1;").arg(c.version), false);
    {
      auto db = KVHistoryDatabase::open(path);
      EXPECT_EQ(db.has_value(), c.opens);
      if (!c.opens) {
        EXPECT_EQ(db.error(), KVHistoryDBError(KVHistoryDBError::Case::exec,
                                               l10n::localizedString("desktop.hist.errUnknownMigration", {"-1"})));
      }
    }
    EXPECT_EQ(tool("PRAGMA user_version;"), c.version);
    // Even version 2 without tables is left empty: open goes by the number and does not check
    // whether the tables are there.
    EXPECT_EQ(tool("SELECT count(*) FROM sqlite_master;"), "0");
  }

  // A file that holds the tables but lost its version is accepted as it is and stamped.
  QFile::remove(path);
  ASSERT_TRUE(openDb()->upsert(makeTask("kept", 1), KVHistorySource::manual));
  // Version 0 is also what a brand-new file reports, so open has to cope with tables that already
  // exist and must keep their rows.
  tool("PRAGMA user_version = 0;", false);
  auto db = openDb();
  ASSERT_TRUE(db);
  EXPECT_EQ(tool("PRAGMA user_version;"), "2");
  EXPECT_EQ(db->task("kept"), makeTask("kept", 1));
}

// A file of the first version gains the run states; its runs count as complete.
TEST_F(HistoryDatabase, AFirstVersionFileIsUpgradedWithItsRunsComplete) {
  // Compared with the current layout, tasks lacks state and owner, and task_files lacks
  // destination_path, temporary_name and output_digest. The upgrade has to add them with rows
  // already in place.
  tool(
      "CREATE TABLE tasks (id TEXT NOT NULL PRIMARY KEY, created_at INTEGER NOT NULL, kind TEXT NOT NULL,"
      " display_name TEXT NOT NULL, total_input INTEGER NOT NULL, total_output INTEGER NOT NULL,"
      " restorable INTEGER NOT NULL, source TEXT NOT NULL DEFAULT 'manual') STRICT;"
      "CREATE TABLE task_files (task_id TEXT NOT NULL, ordinal INTEGER NOT NULL, source_path TEXT NOT NULL,"
      " backup_rel_path TEXT, input_size INTEGER NOT NULL, output_size INTEGER NOT NULL, status TEXT NOT NULL,"
      " note TEXT, output_format TEXT, PRIMARY KEY (task_id, ordinal),"
      " FOREIGN KEY (task_id) REFERENCES tasks(id) ON DELETE CASCADE) STRICT;"
      "INSERT INTO tasks VALUES ('old', 5, 'single', 'a.png', 10, 4, 1, 'finder');"
      "INSERT INTO task_files VALUES ('old', 0, '/p/a.png', 'a.png', 10, 4, 'done', NULL, 'png');"
      "PRAGMA user_version = 1;",
      false);
  auto db = openDb();
  ASSERT_TRUE(db);
  EXPECT_EQ(tool("PRAGMA user_version;"), "2");
  // ifnull is needed because joining NULL with || makes the whole text NULL.
  EXPECT_EQ(tool("SELECT state || ' ' || ifnull(owner, '-') FROM tasks;"), "complete -");
  const auto old = db->task("old");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->files.size(), 1u);
  EXPECT_TRUE(db->pendingRuns().empty());
}

// A pending run is hidden from every reader until it is completed; its noted writes come back.
TEST_F(HistoryDatabase, PendingRunsStayOutOfTheHistoryUntilComplete) {
  auto db = openDb();
  ASSERT_TRUE(db);
  KVArchivedTask run = makeTask("run", 3);
  ASSERT_GE(run.files.size(), 1u);
  run.restorable = false;
  ASSERT_TRUE(db->upsertPending(run, KVHistorySource::finder, "owner-1"));
  EXPECT_TRUE(db->allTasks().empty());
  EXPECT_FALSE(db->task("run"));
  // containsTask is the exception: it also finds pending runs, so an id in use is not taken for a
  // free one.
  EXPECT_EQ(db->containsTask("run"), true);
  EXPECT_TRUE(db->expireRestorable(std::numeric_limits<std::int64_t>::max()).empty());

  const KVPendingWrite write{"/p/out.webp", ".kelvane-tmp-X", "ab12", 42};
  ASSERT_TRUE(db->noteWrite("run", 0, write));
  // No such file, no such run: nothing noted, and the caller hears it.
  EXPECT_FALSE(db->noteWrite("run", 99, write));
  EXPECT_FALSE(db->noteWrite("none", 0, write));

  auto pending = db->pendingRuns();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].owner, "owner-1");
  EXPECT_EQ(pending[0].task.id, "run");
  // writes runs parallel to files, with an entry for each file whether or not a write was noted,
  // so one index is valid for both. Noting the write also replaced the file's output size, 400
  // from makeTask, with 42.
  ASSERT_EQ(pending[0].writes.size(), run.files.size());
  EXPECT_EQ(pending[0].writes[0], write);
  EXPECT_EQ(pending[0].task.files[0].outputSize, 42u);

  ASSERT_TRUE(db->upsert(run, KVHistorySource::finder));
  EXPECT_TRUE(db->pendingRuns().empty());
  EXPECT_TRUE(db->task("run"));
  // A complete run takes no more notes.
  EXPECT_FALSE(db->noteWrite("run", 0, write));
}

TEST_F(HistoryDatabase, OpenFailuresAreErrors) {
  // Only the file itself may be missing: open does not create the folders above it.
  auto missingFolder = KVHistoryDatabase::open(home.path() + "/no/such/folder/history.sqlite");
  ASSERT_FALSE(missingFolder);
  EXPECT_EQ(missingFolder.error().kind(), KVHistoryDBError::Case::open);
  EXPECT_FALSE(missingFolder.error().message().isEmpty());
  EXPECT_EQ(missingFolder.error().localizedDescription(),
            l10n::localizedString("desktop.hist.errOpen", {missingFolder.error().message()}));

  auto folder = KVHistoryDatabase::open(home.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), KVHistoryDBError::Case::open);
}

TEST_F(HistoryDatabase, UpsertReplacesTheRowAndAllItsFiles) {
  auto db = openDb();
  ASSERT_TRUE(db);
  KVArchivedTask first = makeTask("a", 1'700'000'000'000, 3);
  first.source = KVHistorySource::finder;  // the argument decides, not the task's own field
  ASSERT_TRUE(db->upsert(first, KVHistorySource::automatic));
  ASSERT_TRUE(db->upsert(makeTask("b", 1'700'000'001'000, 1), KVHistorySource::manual));

  auto read = db->task("a");
  ASSERT_TRUE(read);
  KVArchivedTask expected = first;
  expected.source = KVHistorySource::automatic;
  EXPECT_EQ(*read, expected);
  EXPECT_EQ(read->doneCount(), 2);
  EXPECT_EQ(read->failedCount(), 1);
  EXPECT_EQ(read->skippedCount(), 0);
  EXPECT_EQ(tool("SELECT source FROM tasks WHERE id = 'a';"), "auto");

  // Newest first.
  auto all = db->allTasks();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, "b");
  EXPECT_EQ(all[1], expected);

  // Every column of the row and every file row are replaced; no files leaves none.
  KVArchivedTask second = makeTask("a", 1'600'000'000'000, 0);
  // Together with the arguments above, this changes time, kind, name, totals, restorable flag and
  // source at once, so a column missed by the update would show.
  second.displayName = "renamed";
  second.totalInput = 5;
  second.totalOutput = 3;
  second.restorable = false;
  ASSERT_TRUE(db->upsert(second, KVHistorySource::finder));
  read = db->task("a");
  ASSERT_TRUE(read);
  second.source = KVHistorySource::finder;
  EXPECT_EQ(*read, second);
  EXPECT_EQ(tool("SELECT count(*) FROM task_files WHERE task_id = 'a';"), "0");

  EXPECT_EQ(db->containsTask("a"), true);
  EXPECT_EQ(db->containsTask("zzz"), false);
  EXPECT_FALSE(db->task("zzz"));
  auto files = db->files({"b", "zzz"});
  // The size is checked before the lookups, because operator[] would add a missing key. An unknown
  // id still gets an entry, with an empty list.
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files["b"].size(), 1u);
  EXPECT_TRUE(files["zzz"].empty());
}

TEST_F(HistoryDatabase, StoredColumns) {
  // Times are rounded to the nearest millisecond, and halves go away from zero: 5.5 becomes 6 and
  // -5.5 becomes -6. Plain truncation would give 5 for 5.6.
  EXPECT_EQ(millisecondsSinceEpoch(atMillis(5) + 400us), 5);
  EXPECT_EQ(millisecondsSinceEpoch(atMillis(5) + 600us), 6);
  EXPECT_EQ(millisecondsSinceEpoch(atMillis(5) + 500us), 6);
  EXPECT_EQ(millisecondsSinceEpoch(atMillis(-5) - 500us), -6);

  auto db = openDb();
  ASSERT_TRUE(db);
  KVArchivedTask t = makeTask("fmt", 0, 0);
  t.createdAt = atMillis(1'700'000'000'123) + 600us;
  // Covers the mapping from extension to format: case is ignored, jpg counts as jpeg and HEIF as
  // heic. The last two paths have no extension, as the dot in /a.png/b belongs to a folder.
  for (const char* p :
       {"/a/b.JPG", "/a/b.jpeg", "/a/b.Png", "/a/b.webp", "/a/b.HEIF", "/a/b.gif", "/a/b.tiff", "/a/b", "/a.png/b"}) {
    KVArchivedFile f;
    f.sourcePath = p;
    t.files.push_back(f);
  }
  ASSERT_TRUE(db->upsert(t, KVHistorySource::manual));
  EXPECT_EQ(tool("SELECT created_at FROM tasks;"), "1700000000124");
  // quote turns NULL into visible text, where group_concat would skip it and hide the missing
  // formats. The inner select sets the order in which the rows are joined.
  EXPECT_EQ(tool("SELECT group_concat(quote(output_format), ' ') FROM (SELECT output_format FROM task_files "
                 "ORDER BY ordinal);"),
            "'jpeg' 'jpeg' 'png' 'webp' 'heic' 'gif' 'tiff' NULL NULL");
  EXPECT_EQ(tool("SELECT group_concat(ordinal, ' ') FROM (SELECT ordinal FROM task_files ORDER BY ordinal);"),
            "0 1 2 3 4 5 6 7 8");

  // Stored times beyond what the clock holds read as its far ends, never wrapped around.
  tool("UPDATE tasks SET created_at = 13569465600000;", false);  // the year 2400
  // A clock that counts nanoseconds in 64 bits ends near 9.22e12 milliseconds, in the year 2262.
  // The year 2400 does not fit, and a wrapped value would land before 1970.
  EXPECT_GT(db->task("fmt")->createdAt, atMillis(9'000'000'000'000));
  tool("UPDATE tasks SET created_at = -13569465600000;", false);
  EXPECT_LT(db->task("fmt")->createdAt, atMillis(-9'000'000'000'000));

  // Readers accept whatever text they find.
  EXPECT_EQ(taskKindFromStored("Folder"), KVArchivedTaskKind::single);
  // Stored words are matched exactly, so Folder and Finder are as unknown as lost. Unknown values
  // fall back to single, failed and manual.
  EXPECT_EQ(fileStatusFromStored("lost"), KVArchivedFileStatus::failed);
  EXPECT_EQ(historySourceFromStored("Finder"), KVHistorySource::manual);
  tool("UPDATE tasks SET source = 'elsewhere';", false);
  EXPECT_EQ(db->task("fmt")->source, KVHistorySource::manual);
}

// A failure in the middle of an upsert rolls it back whole: the earlier row and files remain.
TEST_F(HistoryDatabase, AFailedUpsertChangesNothing) {
  auto db = openDb();
  ASSERT_TRUE(db);
  const KVArchivedTask before = makeTask("r", 1'000, 3);
  ASSERT_TRUE(db->upsert(before, KVHistorySource::manual));

  // Lets ordinal 0 through and refuses ordinal 1, so the failure falls among the file rows and not
  // at the start. The replacement task needs at least two files to reach it.
  tool(
      "CREATE TRIGGER refuse_second BEFORE INSERT ON task_files WHEN NEW.ordinal = 1 "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;",
      false);
  KVArchivedTask after = makeTask("r", 2'000, 2);
  after.displayName = "changed";
  auto failed = db->upsert(after, KVHistorySource::finder);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), KVHistoryDBError(KVHistoryDBError::Case::step, "refused by test"));
  EXPECT_EQ(*db->task("r"), before);

  // A size the INTEGER column cannot hold is refused by the table's checks, not wrapped silently.
  KVArchivedTask huge = makeTask("h", 3'000, 0);
  // All 64 bits set is 18446744073709551615, about twice what a signed INTEGER holds; read as a
  // signed number the same bits would be -1.
  huge.totalInput = ~std::uint64_t{0};
  auto refused = db->upsert(huge, KVHistorySource::manual);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), KVHistoryDBError::Case::step);
  EXPECT_EQ(db->containsTask("h"), false);

  // The connection is usable afterwards: no transaction was left open.
  ASSERT_TRUE(db->upsert(makeTask("ok", 4'000, 1), KVHistorySource::manual));
  EXPECT_EQ(tool("PRAGMA integrity_check;"), "ok");
}

TEST_F(HistoryDatabase, DeletingATaskDeletesItsFiles) {
  auto db = openDb();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->upsert(makeTask("x", 1, 4), KVHistorySource::manual));
  ASSERT_TRUE(db->upsert(makeTask("y", 2, 2), KVHistorySource::manual));
  ASSERT_TRUE(db->execute("DELETE FROM tasks WHERE id = ?1;", QStringLiteral("x")));
  // SQLite enforces foreign keys per connection and normally has them off, so x's files are gone
  // only if the connection that deleted the task has switched them on.
  EXPECT_EQ(tool("SELECT task_id, count(*) FROM task_files GROUP BY task_id;"), "y|2");
  EXPECT_EQ(tool("PRAGMA foreign_key_check;"), "");

  auto bad = db->execute("DELETE FROM nowhere WHERE id = ?1;", std::int64_t{1});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), KVHistoryDBError::Case::prepare);
  EXPECT_TRUE(bad.error().message().contains("nowhere"));
}

TEST_F(HistoryDatabase, ReadersAnswerNothingWhenTheyCannotRead) {
  auto db = openDb();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->upsert(makeTask("t", 1, 2), KVHistorySource::manual));
  tool("DROP TABLE task_files;", false);
  auto t = db->task("t");
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->files.empty());
  // A task whose files cannot be read is still returned, with an empty list. files gives no entry
  // at all in that case, while an unknown id in a readable table gets an empty one.
  EXPECT_TRUE(db->files({"t"}).empty());
  tool("DROP TABLE tasks;", false);
  EXPECT_TRUE(db->allTasks().empty());
  EXPECT_FALSE(db->task("t"));
  EXPECT_FALSE(db->containsTask("t"));
  EXPECT_TRUE(db->expireRestorable(100).empty());
}

TEST_F(HistoryDatabase, ExpiryAnswersOnlyCommittedRuns) {
  auto db = openDb();
  ASSERT_TRUE(db);
  const std::int64_t cutoff = 10'000;
  KVArchivedTask old = makeTask("old", cutoff - 1, 1);
  // The cutoff is exclusive: 9999 expires, 10000 does not. The third run is old enough but was no
  // longer restorable, so it must not be answered.
  KVArchivedTask atCutoff = makeTask("at", cutoff, 1);
  KVArchivedTask expired = makeTask("gone", 5, 1);
  expired.restorable = false;
  for (const auto* t : {&old, &atCutoff, &expired}) ASSERT_TRUE(db->upsert(*t, KVHistorySource::manual));

  EXPECT_TRUE(db->expireRestorable(0).empty());
  // The update is refused: nothing is answered, so no caller deletes backups of runs still restorable.
  tool("CREATE TRIGGER refuse_update BEFORE UPDATE ON tasks BEGIN SELECT RAISE(ABORT, 'no'); END;", false);
  EXPECT_TRUE(db->expireRestorable(cutoff).empty());
  EXPECT_TRUE(db->task("old")->restorable);

  tool("DROP TRIGGER refuse_update;", false);
  EXPECT_EQ(db->expireRestorable(cutoff), std::vector<QString>{"old"});
  EXPECT_FALSE(db->task("old")->restorable);
  EXPECT_TRUE(db->task("at")->restorable);
  // An expiry is answered once, as the flag cleared by the first call takes the run out of the
  // next.
  EXPECT_TRUE(db->expireRestorable(cutoff).empty());
}

// Two threads share the one connection; each upsert is a whole transaction of its own.
TEST_F(HistoryDatabase, ConcurrentUpsertsKeepEveryRow) {
  auto db = openDb();
  ASSERT_TRUE(db);
  constexpr int kPerThread = 200;
  std::atomic<int> failures{0};
  auto writer = [&](const QString& prefix) {
    for (int i = 0; i < kPerThread; ++i) {
      if (!db->upsert(makeTask(prefix + QString::number(i), i, 2), KVHistorySource::automatic)) ++failures;
    }
  };
  // The reader loops until this flag drops, so it is cleared after both writers are joined and
  // before the reader is. Joining the reader first would wait forever.
  std::atomic<bool> writing{true};
  std::thread reader([&] {
    while (writing) (void)db->allTasks();
  });
  // The prefixes keep the ids apart, so 2 x 200 upserts leave 400 tasks and, at two files each,
  // 800 file rows.
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  writing = false;
  reader.join();
  EXPECT_EQ(failures, 0);
  const auto all = db->allTasks();
  ASSERT_EQ(all.size(), 2u * kPerThread);
  for (const auto& t : all) EXPECT_EQ(t.files.size(), 2u) << t.id.toStdString();
  EXPECT_EQ(tool("SELECT count(*) FROM task_files;"), QString::number(4 * kPerThread));
  EXPECT_EQ(tool("PRAGMA integrity_check;"), "ok");
  EXPECT_EQ(tool("PRAGMA foreign_key_check;"), "");
}

}  // namespace
}  // namespace kelvane
