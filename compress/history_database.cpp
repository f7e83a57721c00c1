/*
 * Stores compression runs and their files in a SQLite file and reads them back as KVArchivedTask
 * values. open() sets up the connection, creates the tables and adds the later columns before a
 * caller gets the object. Entry points such as write(), allTasks() and expireRestorable() take
 * lock_; helpers such as exec(), writeTask() and filesOf() expect it held. A run can first be
 * stored as pending, with noteWrite() recording a file's write, and then stored again as complete,
 * the only state allTasks() and task() return. noteRestore(), notedRestores() and clearRestore()
 * reuse the owner and temporary_name columns of complete runs.
 */
#include "history_database.h"

#include <QFileInfo>
#include <QHash>

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "l10n.h"

namespace kelvane {

namespace {

using l10n::localizedString;
using Case = KVHistoryDBError::Case;

// Run before any transaction starts, because SQLite ignores a change of foreign_keys inside one.
// That setting holds for this connection alone; without it the ON DELETE CASCADE of task_files
// would do nothing. busy_timeout makes a statement wait up to 5000 ms for another connection's
// lock before it fails.
constexpr const char* kPragmas[] = {
    "PRAGMA journal_mode = WAL;",
    "PRAGMA synchronous = NORMAL;",
    "PRAGMA foreign_keys = ON;",
    "PRAGMA busy_timeout = 5000;",
};

// Version 1 of the schema, in the order it is created. Every statement tolerates a file that
// already holds it, so a file with the tables but without a version is accepted and stamped.
constexpr const char* kSchemaV1[] = {
    "CREATE TABLE IF NOT EXISTS tasks ("
    " id TEXT NOT NULL PRIMARY KEY,"
    " created_at INTEGER NOT NULL,"
    " kind TEXT NOT NULL,"
    " display_name TEXT NOT NULL,"
    " total_input INTEGER NOT NULL,"
    " total_output INTEGER NOT NULL,"
    " restorable INTEGER NOT NULL,"
    " source TEXT NOT NULL DEFAULT 'manual',"
    " CHECK (kind IN ('single', 'folder')),"
    " CHECK (restorable IN (0, 1)),"
    " CHECK (total_input >= 0 AND total_output >= 0)"
    ") STRICT;",
    "CREATE INDEX IF NOT EXISTS idx_tasks_created_at ON tasks (created_at DESC);",
    "CREATE INDEX IF NOT EXISTS idx_tasks_restorable_created ON tasks (restorable, created_at DESC);",
    "CREATE INDEX IF NOT EXISTS idx_tasks_source_created ON tasks (source, created_at DESC);",
    "CREATE TABLE IF NOT EXISTS task_files ("
    " task_id TEXT NOT NULL,"
    " ordinal INTEGER NOT NULL,"
    " source_path TEXT NOT NULL,"
    " backup_rel_path TEXT,"
    " input_size INTEGER NOT NULL,"
    " output_size INTEGER NOT NULL,"
    " status TEXT NOT NULL,"
    " note TEXT,"
    " output_format TEXT,"
    " PRIMARY KEY (task_id, ordinal),"
    " FOREIGN KEY (task_id) REFERENCES tasks(id) ON DELETE CASCADE,"
    " CHECK (status IN ('done', 'skipped', 'failed')),"
    " CHECK (input_size >= 0 AND output_size >= 0)"
    ") STRICT;",
    "CREATE INDEX IF NOT EXISTS idx_task_files_task ON task_files (task_id, ordinal);",
    "CREATE INDEX IF NOT EXISTS idx_task_files_format ON task_files (output_format);",
};

// Version 2: a run is written as "pending" (with the process that runs it) before it touches any
// file, and each file notes where its new bytes go, the temporary name they are written under and
// their digest before they are written; the run turns "complete" once every file is done.
struct AddedColumn {
  const char* table;
  const char* name;
  const char* definition;
};
// Rows written before these columns existed take the default 'complete', so older runs stay in the
// visible history; SQLite also demands a non-null default when it adds a NOT NULL column. The
// other four columns start as NULL, meaning nothing noted.
constexpr AddedColumn kSchemaV2[] = {
    {"tasks", "state", "TEXT NOT NULL DEFAULT 'complete' CHECK (state IN ('pending', 'complete'))"},
    {"tasks", "owner", "TEXT"},
    {"task_files", "destination_path", "TEXT"},
    {"task_files", "temporary_name", "TEXT"},
    {"task_files", "output_digest", "TEXT"},
};

// Updates an existing run in place instead of failing on its id, which is how a pending run turns
// complete: the second write carries the same id with state 'complete' and a null owner, and both
// replace the stored values.
constexpr const char* kUpsertTask =
    "INSERT INTO tasks (id, created_at, kind, display_name, total_input, total_output, restorable, source, state,"
    " owner) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
    " ON CONFLICT(id) DO UPDATE SET created_at = excluded.created_at, kind = excluded.kind,"
    " display_name = excluded.display_name, total_input = excluded.total_input,"
    " total_output = excluded.total_output, restorable = excluded.restorable, source = excluded.source,"
    " state = excluded.state, owner = excluded.owner;";
constexpr const char* kDeleteFiles = "DELETE FROM task_files WHERE task_id = ?1;";
// Leaves temporary_name out, so freshly written rows hold NULL there. pendingRuns() therefore
// reports no write for such a row until noteWrite() fills it, even when destination_path and
// output_digest are set.
constexpr const char* kInsertFile =
    "INSERT INTO task_files (task_id, ordinal, source_path, backup_rel_path, input_size, output_size, status, note,"
    " output_format, destination_path, output_digest) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11);";
// taskFromRow() reads these columns by position, so their order must match it and the first eight
// of kPendingTasks.
constexpr const char* kTaskColumns =
    "SELECT id, created_at, kind, display_name, total_input, total_output, restorable, source FROM tasks";
// Runs still being written (or cut off while they were) are no part of the history the user sees.
constexpr const char* kCompleteOnly = " WHERE state = 'complete'";
// In a complete run, destination_path and output_digest name the output written beside the source;
// while the run is pending they hold the write it noted.
constexpr const char* kFilesOfTask =
    "SELECT source_path, backup_rel_path, input_size, output_size, status, note, destination_path, output_digest"
    " FROM task_files WHERE task_id = ?1 ORDER BY ordinal ASC;";
// Every file row at once, grouped by run (the index on task_id, ordinal serves the order).
constexpr const char* kAllFiles =
    "SELECT source_path, backup_rel_path, input_size, output_size, status, note, destination_path, output_digest,"
    " task_id FROM task_files ORDER BY task_id ASC, ordinal ASC;";
constexpr const char* kNoteWrite =
    "UPDATE task_files SET destination_path = ?3, temporary_name = ?4, output_digest = ?5, output_size = ?6"
    " WHERE task_id = ?1 AND ordinal = ?2 AND task_id IN (SELECT id FROM tasks WHERE state = 'pending');";
constexpr const char* kPendingTasks =
    "SELECT id, created_at, kind, display_name, total_input, total_output, restorable, source, owner FROM tasks"
    " WHERE state = 'pending' ORDER BY created_at ASC;";
// Here column 7 is the temporary name and 8 the digest, while in kFilesOfTask 7 is the digest, so
// completeFileFromRow() must not be used on these rows.
constexpr const char* kPendingFiles =
    "SELECT source_path, backup_rel_path, input_size, output_size, status, note, destination_path, temporary_name,"
    " output_digest FROM task_files WHERE task_id = ?1 ORDER BY ordinal ASC;";

// One prepared statement, finalized on every way out. A failed bind is remembered and reported by
// the next step, so call sites bind unconditionally and check once.
class Statement {
 public:
  // Compiles only the first statement of the text. When that fails stmt_ is null, which
  // sqlite3_finalize in the destructor accepts.
  Statement(sqlite3* db, const char* sql) { prepared_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool prepared() const { return prepared_ && stmt_ != nullptr; }

  void bind(int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT has SQLite copy the bytes at once; `utf8` is gone when this call returns,
    // before the step that reads them.
    note(sqlite3_bind_text(stmt_, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT));
  }
  // An empty optional becomes SQL NULL, while an empty string inside it is stored as empty text.
  void bind(int index, const std::optional<QString>& text) {
    if (text) {
      bind(index, *text);
    } else {
      note(sqlite3_bind_null(stmt_, index));
    }
  }
  void bind(int index, std::int64_t value) { note(sqlite3_bind_int64(stmt_, index, value)); }

  // A bind failure takes the place of the step: SQLite is not called and the bind's code comes
  // back, so a statement with a missing value never runs.
  int step() { return bindResult_ != SQLITE_OK ? bindResult_ : sqlite3_step(stmt_); }
  // Needed between two rows of a loop, because SQLite refuses binds on a statement that has been
  // stepped and not reset. Clearing the bindings keeps a value of the previous row out of the
  // next. A remembered bind failure is not cleared.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  QString text(int column) const {
    // The text has to be fetched before its byte count: sqlite3_column_text may convert the value
    // to UTF-8, and sqlite3_column_bytes then measures that form. The pointer does not outlive the
    // next step, so the bytes are copied into a QString.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(stmt_, column)) : QString();
  }
  std::optional<QString> optionalText(int column) const {
    if (isNull(column)) return std::nullopt;
    return text(column);
  }
  std::int64_t int64(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  void note(int rc) {
    if (rc != SQLITE_OK && bindResult_ == SQLITE_OK) bindResult_ = rc;
  }
  sqlite3_stmt* stmt_ = nullptr;
  bool prepared_ = false;
  int bindResult_ = SQLITE_OK;
};

bool stepSucceeded(int rc) { return rc == SQLITE_ROW || rc == SQLITE_DONE; }

KVArchivedTask taskFromRow(const Statement& s) {
  KVArchivedTask t;
  t.id = s.text(0);
  t.createdAt = timeFromMilliseconds(s.int64(1));
  t.kind = taskKindFromStored(s.text(2));
  t.displayName = s.text(3);
  t.totalInput = static_cast<std::uint64_t>(s.int64(4));
  t.totalOutput = static_cast<std::uint64_t>(s.int64(5));
  t.restorable = s.int64(6) != 0;
  t.source = historySourceFromStored(s.text(7));
  return t;
}

}  // namespace

// --- values -------------------------------------------------------------------------------------

QString storedText(KVArchivedTaskKind kind) {
  return kind == KVArchivedTaskKind::folder ? QStringLiteral("folder") : QStringLiteral("single");
}

// The words must match the CHECK on task_files.status, or the insert fails. `failed` leaves the
// switch for the final return, so every path yields a value.
QString storedText(KVArchivedFileStatus status) {
  switch (status) {
    case KVArchivedFileStatus::done: return QStringLiteral("done");
    case KVArchivedFileStatus::skipped: return QStringLiteral("skipped");
    case KVArchivedFileStatus::failed: break;
  }
  return QStringLiteral("failed");
}

QString storedText(KVHistorySource source) {
  switch (source) {
    case KVHistorySource::finder: return QStringLiteral("finder");
    // Stored as 'auto', not under the enumerator's name; historySourceFromStored() expects this
    // word.
    case KVHistorySource::automatic: return QStringLiteral("auto");
    case KVHistorySource::manual: break;
  }
  return QStringLiteral("manual");
}

KVArchivedTaskKind taskKindFromStored(const QString& text) {
  return text == QLatin1String("folder") ? KVArchivedTaskKind::folder : KVArchivedTaskKind::single;
}

// Text it does not know reads as failed, so an unexpected value never passes for a finished file.
KVArchivedFileStatus fileStatusFromStored(const QString& text) {
  if (text == QLatin1String("done")) return KVArchivedFileStatus::done;
  if (text == QLatin1String("skipped")) return KVArchivedFileStatus::skipped;
  return KVArchivedFileStatus::failed;
}

KVHistorySource historySourceFromStored(const QString& text) {
  if (text == QLatin1String("finder")) return KVHistorySource::finder;
  if (text == QLatin1String("auto")) return KVHistorySource::automatic;
  return KVHistorySource::manual;
}

int KVArchivedTask::countOf(KVArchivedFileStatus status) const {
  int n = 0;
  for (const auto& f : files) n += f.status == status ? 1 : 0;
  return n;
}

// Rounds to the nearest millisecond, halves away from zero. The division truncates towards zero
// and the remainder decides: 1,500,000 ns gives 1 with rest 500,000 and becomes 2, while
// -1,500,000 ns gives -1 with rest -500,000 and becomes -2.
std::int64_t millisecondsSinceEpoch(std::chrono::system_clock::time_point time) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  std::int64_t ms = ns / 1'000'000;
  const std::int64_t rest = ns % 1'000'000;  // same sign as ns
  if (rest >= 500'000) ++ms;
  if (rest <= -500'000) --ms;
  return ms;
}

std::chrono::system_clock::time_point timeFromMilliseconds(std::int64_t milliseconds) {
  using Duration = std::chrono::system_clock::duration;
  // The clock may tick finer than a millisecond, and a large stored number would then overflow in
  // the conversion. With nanosecond ticks the limit is 9,223,372,036,853 ms, one below the largest
  // whole count that fits.
  constexpr std::int64_t limit = std::chrono::duration_cast<std::chrono::milliseconds>(Duration::max()).count() - 1;
  const std::int64_t held = std::clamp(milliseconds, -limit, limit);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<Duration>(std::chrono::milliseconds(held)));
}

// Tags a file by the text after the last dot of its name, in lower case, so "shot.v2.JPG" and
// "shot.jpeg" both give "jpeg". A dot in a folder name does not count. A name without a dot, or
// with an extension outside the list, gives none, which writeTask() stores as NULL.
std::optional<QString> historyFormatTag(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return std::nullopt;
  const QString ext = name.mid(dot + 1).toLower();
  if (ext == QLatin1String("png")) return QStringLiteral("png");
  if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) return QStringLiteral("jpeg");
  if (ext == QLatin1String("webp")) return QStringLiteral("webp");
  if (ext == QLatin1String("heic") || ext == QLatin1String("heif")) return QStringLiteral("heic");
  if (ext == QLatin1String("gif")) return QStringLiteral("gif");
  if (ext == QLatin1String("avif")) return QStringLiteral("avif");
  if (ext == QLatin1String("bmp")) return QStringLiteral("bmp");
  if (ext == QLatin1String("tif") || ext == QLatin1String("tiff")) return QStringLiteral("tiff");
  if (ext == QLatin1String("svg")) return QStringLiteral("svg");
  return std::nullopt;
}

QString KVHistoryDBError::localizedDescription() const {
  switch (case_) {
    case Case::open: return localizedString(QStringLiteral("desktop.hist.errOpen"), {message_});
    case Case::exec: return localizedString(QStringLiteral("desktop.hist.errExec"), {message_});
    case Case::prepare: return localizedString(QStringLiteral("desktop.hist.errPrepare"), {message_});
    case Case::step: break;
  }
  return localizedString(QStringLiteral("desktop.hist.errStep"), {message_});
}

// --- the connection -----------------------------------------------------------------------------

KVHistoryResult<std::shared_ptr<KVHistoryDatabase>> KVHistoryDatabase::open(const QString& path) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // SQLite usually hands back a handle even when opening fails, and it carries the reason; it is
  // null only when there was no memory for it. The handle still needs closing, and sqlite3_close
  // accepts null.
  if (rc != SQLITE_OK) {
    QString message = db ? QString::fromUtf8(sqlite3_errmsg(db))
                         : localizedString(QStringLiteral("desktop.hist.errCantOpenPath"), {path});
    if (message.isEmpty()) message = QStringLiteral("unknown");
    sqlite3_close(db);
    return std::unexpected(KVHistoryDBError(Case::open, message));
  }
  // From here on the object owns the handle; returning an error releases it and closes the file.
  std::shared_ptr<KVHistoryDatabase> database(new KVHistoryDatabase(db, path));
  // Declared after `database`, so an early error return unlocks before the object and its lock are
  // destroyed.
  std::lock_guard guard(database->lock_);
  for (const char* pragma : kPragmas) {
    if (auto done = database->exec(pragma); !done) return std::unexpected(done.error());
  }
  // The order matters: migrate() brings an empty file to version 1, the only version upgrade()
  // acts on.
  if (auto migrated = database->migrate(); !migrated) return std::unexpected(migrated.error());
  if (auto upgraded = database->upgrade(); !upgraded) return std::unexpected(upgraded.error());
  return database;
}

KVHistoryDatabase::~KVHistoryDatabase() { sqlite3_close_v2(db_); }

QString KVHistoryDatabase::lastMessage() const {
  const char* message = db_ ? sqlite3_errmsg(db_) : nullptr;
  if (!message || !*message) return QStringLiteral("unknown");
  return QString::fromUtf8(message);
}

KVHistoryResult<void> KVHistoryDatabase::exec(const char* sql) {
  Statement s(db_, sql);
  if (!s.prepared()) return std::unexpected(error(Case::exec));
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return std::unexpected(error(Case::exec));
  return {};
}

// The result is dropped because SQLite rolls back by itself on some errors, and ROLLBACK then
// fails with no transaction open, which changes nothing.
void KVHistoryDatabase::rollback() { (void)exec("ROLLBACK;"); }

KVHistoryResult<int> KVHistoryDatabase::schemaVersion() {
  Statement s(db_, "PRAGMA user_version;");
  if (!s.prepared()) return std::unexpected(error(Case::prepare));
  if (s.step() != SQLITE_ROW) return 0;
  return static_cast<int>(s.int64(0));
}

KVHistoryResult<void> KVHistoryDatabase::migrate() {
  auto version = schemaVersion();
  if (!version) return std::unexpected(version.error());
  // A file of version 1 or later is brought on by upgrade(); a file from a newer program is used
  // as it is, unchanged.
  if (*version > 0) return {};
  if (auto begun = exec("BEGIN IMMEDIATE;"); !begun) return std::unexpected(begun.error());

  auto fail = [this](KVHistoryDBError e) -> KVHistoryResult<void> {
    rollback();
    return std::unexpected(std::move(e));
  };
  // Another process may have migrated the file between the first read and the write lock.
  version = schemaVersion();
  if (!version) return fail(version.error());
  if (*version < 0) {
    return fail(KVHistoryDBError(
        Case::exec, localizedString(QStringLiteral("desktop.hist.errUnknownMigration"), {QString::number(*version)})));
  }
  if (*version == 0) {
    for (const char* statement : kSchemaV1) {
      if (auto done = exec(statement); !done) return fail(done.error());
    }
    // Stamped inside the same transaction, so the tables and the version appear together or not at
    // all.
    if (auto done = exec("PRAGMA user_version = 1;"); !done) return fail(done.error());
  }
  if (auto committed = exec("COMMIT;"); !committed) return fail(committed.error());
  return {};
}

KVHistoryResult<bool> KVHistoryDatabase::hasColumn(const char* table, const char* column) {
  Statement s(db_, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2;");
  if (!s.prepared()) return std::unexpected(error(Case::prepare));
  s.bind(1, QString::fromLatin1(table));
  s.bind(2, QString::fromLatin1(column));
  const int rc = s.step();
  if (!stepSucceeded(rc)) return std::unexpected(error(Case::step));
  return rc == SQLITE_ROW;
}

KVHistoryResult<void> KVHistoryDatabase::upgrade() {
  auto version = schemaVersion();
  if (!version) return std::unexpected(version.error());
  if (*version != 1) return {};
  if (auto begun = exec("BEGIN IMMEDIATE;"); !begun) return std::unexpected(begun.error());
  auto fail = [this](KVHistoryDBError e) -> KVHistoryResult<void> {
    rollback();
    return std::unexpected(std::move(e));
  };
  version = schemaVersion();
  if (!version) return fail(version.error());
  if (*version == 1) {
    // A column already there (a file that lost its version) is kept as it is.
    for (const AddedColumn& column : kSchemaV2) {
      auto present = hasColumn(column.table, column.name);
      if (!present) return fail(present.error());
      if (*present) continue;
      // ALTER TABLE takes no bound parameters, so the parts are pasted in unquoted; the entries of
      // kSchemaV2 must therefore be constants that are valid SQL.
      const QByteArray sql =
          QByteArray("ALTER TABLE ") + column.table + " ADD COLUMN " + column.name + ' ' + column.definition + ';';
      if (auto done = exec(sql.constData()); !done) return fail(done.error());
    }
    if (auto done = exec("CREATE INDEX IF NOT EXISTS idx_tasks_state ON tasks (state);"); !done)
      return fail(done.error());
    const QByteArray stamp = "PRAGMA user_version = " + QByteArray::number(kSchemaVersion) + ";";
    if (auto done = exec(stamp.constData()); !done) return fail(done.error());
  }
  if (auto committed = exec("COMMIT;"); !committed) return fail(committed.error());
  return {};
}

// Replaces the whole run: its row, then its file rows. The caller must have a transaction open, or
// a failure halfway would leave a run with part of its files. An owner makes the run pending;
// without one it is complete and its owner is NULL.
KVHistoryResult<void> KVHistoryDatabase::writeTask(const KVArchivedTask& task, KVHistorySource source,
                                                   const std::optional<QString>& pendingOwner) {
  {
    Statement s(db_, kUpsertTask);
    if (!s.prepared()) return std::unexpected(error(Case::prepare));
    s.bind(1, task.id);
    s.bind(2, millisecondsSinceEpoch(task.createdAt));
    s.bind(3, storedText(task.kind));
    s.bind(4, task.displayName);
    // Sizes go in as signed 64-bit integers; one above the signed maximum turns negative and is
    // refused by the CHECK on the totals.
    s.bind(5, static_cast<std::int64_t>(task.totalInput));
    s.bind(6, static_cast<std::int64_t>(task.totalOutput));
    s.bind(7, std::int64_t{task.restorable ? 1 : 0});
    s.bind(8, storedText(source));
    s.bind(9, pendingOwner ? QStringLiteral("pending") : QStringLiteral("complete"));
    s.bind(10, pendingOwner);
    if (!stepSucceeded(s.step())) return std::unexpected(error(Case::step));
  }
  {
    // Old rows go first: the new list may be shorter, and its ordinals start at 0 again, which
    // would clash with the primary key (task_id, ordinal).
    Statement s(db_, kDeleteFiles);
    if (!s.prepared()) return std::unexpected(error(Case::prepare));
    s.bind(1, task.id);
    if (!stepSucceeded(s.step())) return std::unexpected(error(Case::step));
  }
  Statement s(db_, kInsertFile);
  if (!s.prepared()) return std::unexpected(error(Case::prepare));
  for (std::size_t i = 0; i < task.files.size(); ++i) {
    const KVArchivedFile& f = task.files[i];
    s.reset();
    s.bind(1, task.id);
    // The ordinal is the file's index in `task.files`, the number noteWrite() and noteRestore()
    // address it by.
    s.bind(2, static_cast<std::int64_t>(i));
    s.bind(3, f.sourcePath);
    s.bind(4, f.backupRelPath);
    s.bind(5, static_cast<std::int64_t>(f.inputSize));
    s.bind(6, static_cast<std::int64_t>(f.outputSize));
    s.bind(7, storedText(f.status));
    s.bind(8, f.note);
    // The tag follows the output when there is one: a source "a.png" with output "a.webp" is
    // tagged "webp", and without an output "png".
    s.bind(9, historyFormatTag(f.outputPath.value_or(f.sourcePath)));
    s.bind(10, f.outputPath);
    s.bind(11, f.outputDigest);
    if (!stepSucceeded(s.step())) return std::unexpected(error(Case::step));
  }
  return {};
}

KVHistoryResult<void> KVHistoryDatabase::upsert(const KVArchivedTask& task, KVHistorySource source) {
  return write(task, source, std::nullopt);
}

KVHistoryResult<void> KVHistoryDatabase::upsertPending(const KVArchivedTask& task, KVHistorySource source,
                                                       const QString& owner) {
  return write(task, source, owner);
}

KVHistoryResult<void> KVHistoryDatabase::write(const KVArchivedTask& task, KVHistorySource source,
                                               const std::optional<QString>& pendingOwner) {
  std::lock_guard guard(lock_);
  if (auto begun = exec("BEGIN IMMEDIATE;"); !begun) return std::unexpected(begun.error());
  auto written = writeTask(task, source, pendingOwner);
  if (written) written = exec("COMMIT;");
  // A failed COMMIT can leave the transaction open, so it is rolled back like a failed write;
  // otherwise the next BEGIN would fail.
  if (!written) rollback();
  return written;
}

KVHistoryResult<void> KVHistoryDatabase::noteWrite(const QString& taskID, int ordinal, const KVPendingWrite& write) {
  std::lock_guard guard(lock_);
  Statement s(db_, kNoteWrite);
  if (!s.prepared()) return std::unexpected(error(Case::prepare));
  s.bind(1, taskID);
  s.bind(2, static_cast<std::int64_t>(ordinal));
  s.bind(3, write.destinationPath);
  s.bind(4, write.temporaryName);
  s.bind(5, write.outputDigest);
  s.bind(6, static_cast<std::int64_t>(write.outputSize));
  if (s.step() != SQLITE_DONE) return std::unexpected(error(Case::step));
  // A row that is not there (or no longer pending) must not let the write go ahead unrecorded.
  if (sqlite3_changes(db_) != 1)
    return std::unexpected(
        KVHistoryDBError(Case::step, localizedString(QStringLiteral("desktop.hist.errNoPendingRow"), {taskID})));
  return {};
}

namespace {
// The first six columns of kFilesOfTask, kAllFiles and kPendingFiles.
KVArchivedFile fileFromRow(Statement& s) {
  KVArchivedFile f;
  f.sourcePath = s.text(0);
  f.backupRelPath = s.optionalText(1);
  f.inputSize = static_cast<std::uint64_t>(s.int64(2));
  f.outputSize = static_cast<std::uint64_t>(s.int64(3));
  f.status = fileStatusFromStored(s.text(4));
  f.note = s.optionalText(5);
  return f;
}

// A file row of a complete run with its output (columns 6 and 7 of kFilesOfTask and kAllFiles).
KVArchivedFile completeFileFromRow(Statement& s) {
  KVArchivedFile f = fileFromRow(s);
  f.outputPath = s.optionalText(6);
  f.outputDigest = s.optionalText(7);
  return f;
}
}  // namespace

// None means the query did not compile; a run without file rows gives an empty list. Pending runs
// are not filtered out here.
std::optional<std::vector<KVArchivedFile>> KVHistoryDatabase::filesOf(const QString& id) {
  Statement s(db_, kFilesOfTask);
  if (!s.prepared()) return std::nullopt;
  s.bind(1, id);
  std::vector<KVArchivedFile> out;
  while (s.step() == SQLITE_ROW) out.push_back(completeFileFromRow(s));
  return out;
}

// Returns the runs oldest first. `task.files` and `writes` grow together, so an index means the
// same file in both.
std::vector<KVPendingRun> KVHistoryDatabase::pendingRuns() {
  std::lock_guard guard(lock_);
  std::vector<KVPendingRun> runs;
  {
    Statement s(db_, kPendingTasks);
    if (!s.prepared()) return {};
    while (s.step() == SQLITE_ROW) runs.push_back({taskFromRow(s), s.optionalText(8).value_or(QString()), {}});
  }
  for (KVPendingRun& run : runs) {
    Statement s(db_, kPendingFiles);
    if (!s.prepared()) continue;
    s.bind(1, run.task.id);
    while (s.step() == SQLITE_ROW) {
      run.task.files.push_back(fileFromRow(s));
      std::optional<KVPendingWrite> write;
      // A write counts as noted only when path, temporary name and digest are all there; otherwise
      // the entry stays empty to keep the indexes in step. The size comes from column 3, which
      // noteWrite() sets along with them.
      if (!s.isNull(6) && !s.isNull(7) && !s.isNull(8))
        write = KVPendingWrite{s.text(6), s.text(7), s.text(8), static_cast<std::uint64_t>(s.int64(3))};
      run.writes.push_back(std::move(write));
    }
  }
  return runs;
}

// Gives a complete run an owner and the listed files a temporary name, in one transaction so that
// notedRestores() sees the whole set or nothing. Each pair holds a file's ordinal and its name.
KVHistoryResult<void> KVHistoryDatabase::noteRestore(const QString& taskID, const QString& owner,
                                                     const std::vector<std::pair<int, QString>>& temporaryNames) {
  std::lock_guard guard(lock_);
  if (auto begun = exec("BEGIN IMMEDIATE;"); !begun) return std::unexpected(begun.error());
  auto fail = [this](KVHistoryDBError e) -> KVHistoryResult<void> {
    rollback();
    return std::unexpected(std::move(e));
  };
  {
    Statement s(db_, "UPDATE tasks SET owner = ?2 WHERE id = ?1 AND state = 'complete';");
    if (!s.prepared()) return fail(error(Case::prepare));
    s.bind(1, taskID);
    s.bind(2, owner);
    if (s.step() != SQLITE_DONE) return fail(error(Case::step));
  }
  Statement s(db_, "UPDATE task_files SET temporary_name = ?3 WHERE task_id = ?1 AND ordinal = ?2;");
  if (!s.prepared()) return fail(error(Case::prepare));
  for (const auto& [ordinal, name] : temporaryNames) {
    s.reset();
    s.bind(1, taskID);
    s.bind(2, static_cast<std::int64_t>(ordinal));
    s.bind(3, name);
    if (s.step() != SQLITE_DONE) return fail(error(Case::step));
  }
  if (auto committed = exec("COMMIT;"); !committed) return fail(committed.error());
  return {};
}

// Undoes noteRestore() for the whole run. Failure is not reported, but both updates share a
// transaction, so the marks then stay as they were and notedRestores() can still list them.
void KVHistoryDatabase::clearRestore(const QString& taskID) {
  std::lock_guard guard(lock_);
  if (!exec("BEGIN IMMEDIATE;")) return;
  bool ok = true;
  for (const char* sql : {"UPDATE task_files SET temporary_name = NULL WHERE task_id = ?1;",
                          "UPDATE tasks SET owner = NULL WHERE id = ?1 AND state = 'complete';"}) {
    Statement s(db_, sql);
    s.bind(1, taskID);
    ok = ok && s.prepared() && s.step() == SQLITE_DONE;
  }
  if (!ok || !exec("COMMIT;")) rollback();
}

std::vector<KVHistoryDatabase::NotedRestore> KVHistoryDatabase::notedRestores() {
  std::lock_guard guard(lock_);
  Statement s(db_,
              "SELECT t.id, t.owner, f.source_path, f.temporary_name FROM task_files f JOIN tasks t ON t.id = f.task_id"
              " WHERE t.state = 'complete' AND f.temporary_name IS NOT NULL ORDER BY t.id, f.ordinal;");
  if (!s.prepared()) return {};
  std::vector<NotedRestore> out;
  while (s.step() == SQLITE_ROW) {
    const QString id = s.text(0);
    // Rows of one run are neighbours thanks to ORDER BY t.id, so a new id starts a new entry: rows
    // A, A, B give A with two files and B with one. A missing owner becomes an empty string.
    if (out.empty() || out.back().taskID != id) out.push_back({id, s.optionalText(1).value_or(QString()), {}});
    out.back().files.emplace_back(s.text(2), s.text(3));
  }
  return out;
}

std::vector<KVArchivedTask> KVHistoryDatabase::allTasks() {
  std::lock_guard guard(lock_);
  const QByteArray sql = QByteArray(kTaskColumns) + kCompleteOnly + " ORDER BY created_at DESC;";
  Statement s(db_, sql.constData());
  if (!s.prepared()) return {};
  std::vector<KVArchivedTask> tasks;
  while (s.step() == SQLITE_ROW) tasks.push_back(taskFromRow(s));
  // One pass over every file row instead of one query per run: a long history lists in a fraction
  // of the time.
  Statement all(db_, kAllFiles);
  if (!all.prepared()) {
    for (auto& t : tasks) t.files = filesOf(t.id).value_or(std::vector<KVArchivedFile>{});
    return tasks;
  }
  QHash<QString, std::vector<KVArchivedFile>> byTask;
  byTask.reserve(static_cast<qsizetype>(tasks.size()));
  // The query also returns files of pending runs; they are grouped too, but match no listed task
  // and are dropped with the map.
  while (all.step() == SQLITE_ROW) {
    KVArchivedFile f = completeFileFromRow(all);
    byTask[all.text(8)].push_back(std::move(f));
  }
  for (auto& t : tasks) {
    auto found = byTask.find(t.id);
    if (found != byTask.end()) t.files = std::move(*found);
  }
  return tasks;
}

std::optional<KVArchivedTask> KVHistoryDatabase::task(const QString& id) {
  std::lock_guard guard(lock_);
  // kCompleteOnly ends in a WHERE condition, so this AND extends it; a pending run is reported as
  // absent.
  const QByteArray sql = QByteArray(kTaskColumns) + kCompleteOnly + " AND id = ?1;";
  Statement s(db_, sql.constData());
  if (!s.prepared()) return std::nullopt;
  s.bind(1, id);
  if (s.step() != SQLITE_ROW) return std::nullopt;
  KVArchivedTask t = taskFromRow(s);
  t.files = filesOf(t.id).value_or(std::vector<KVArchivedFile>{});
  return t;
}

// An id without file rows maps to an empty list, while one whose query did not compile has no
// entry, so a caller can tell the two apart.
std::map<QString, std::vector<KVArchivedFile>> KVHistoryDatabase::files(const QStringList& taskIDs) {
  std::lock_guard guard(lock_);
  std::map<QString, std::vector<KVArchivedFile>> out;
  for (const QString& id : taskIDs) {
    if (auto found = filesOf(id)) out[id] = std::move(*found);
  }
  return out;
}

// Finds pending runs too, unlike task(). None means the database could not answer, which a caller
// must not take for false.
std::optional<bool> KVHistoryDatabase::containsTask(const QString& id) {
  std::lock_guard guard(lock_);
  Statement s(db_, "SELECT 1 FROM tasks WHERE id = ?1 LIMIT 1;");
  if (!s.prepared()) return std::nullopt;
  s.bind(1, id);
  const int rc = s.step();
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::nullopt;
}

// Turns `restorable` off for complete runs created before the limit and returns their ids. The
// test is strict: with a limit of 1000 a run from 999 expires and one from 1000 stays. An empty
// result means that nothing expired or that a step failed.
std::vector<QString> KVHistoryDatabase::expireRestorable(std::int64_t beforeMilliseconds) {
  std::lock_guard guard(lock_);
  // The ids and the update belong to one transaction: the answer names exactly the runs whose
  // change committed, and no other writer can slip a run in between.
  if (!exec("BEGIN IMMEDIATE;")) return {};
  std::vector<QString> ids;
  {
    Statement s(db_, "SELECT id FROM tasks WHERE restorable = 1 AND state = 'complete' AND created_at < ?1;");
    if (!s.prepared()) {
      rollback();
      return {};
    }
    s.bind(1, beforeMilliseconds);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
      if (!s.isNull(0)) ids.push_back(s.text(0));
    }
    // The loop also ends on an error, and the list could then be partial, so it is thrown away.
    if (rc != SQLITE_DONE) {
      rollback();
      return {};
    }
  }
  if (ids.empty()) {
    rollback();
    return {};
  }
  // Same condition as the SELECT, so it touches the rows just listed; the two have to be changed
  // together.
  Statement update(db_,
                   "UPDATE tasks SET restorable = 0 WHERE restorable = 1 AND state = 'complete' AND created_at < ?1;");
  if (!update.prepared()) {
    rollback();
    return {};
  }
  update.bind(1, beforeMilliseconds);
  if (update.step() != SQLITE_DONE || !exec("COMMIT;")) {
    rollback();
    return {};
  }
  return ids;
}

// The template lets bind() pick the text or integer overload. The SQL must contain the parameter
// ?1: without one the bind fails and the statement is never run. Only one step is made, so rows a
// query returns are not read.
template <class Value, class ErrorOf>
static KVHistoryResult<void> executeOne(sqlite3* db, const QString& sql, const Value& value, ErrorOf error) {
  const QByteArray utf8 = sql.toUtf8();
  Statement s(db, utf8.constData());
  if (!s.prepared()) return std::unexpected(error(Case::prepare));
  s.bind(1, value);
  if (!stepSucceeded(s.step())) return std::unexpected(error(Case::step));
  return {};
}

KVHistoryResult<void> KVHistoryDatabase::execute(const QString& sql, const QString& text) {
  std::lock_guard guard(lock_);
  return executeOne(db_, sql, text, [this](Case c) { return error(c); });
}

KVHistoryResult<void> KVHistoryDatabase::execute(const QString& sql, std::int64_t value) {
  std::lock_guard guard(lock_);
  return executeOne(db_, sql, value, [this](Case c) { return error(c); });
}

}  // namespace kelvane
