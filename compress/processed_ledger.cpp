/*
 * Keeps, for each task, a map from file path to size and modification time, held in a SQLite table
 * and cached in memory. `ledger` hands out a copy of the cached map, reading the table on a task's
 * first use; `remember` then changes that copy and writes the row through `put`. The cache itself
 * sees new entries only once the copy is given back with `setLedger`. `ledgersLock_` guards the
 * cache and `lock_` the connection; where both are held, `ledgersLock_` is taken first, and code
 * that reversed this order could deadlock.
 */
#include "processed_ledger.h"

#include <QFile>

#include <sqlite3.h>

#include "log.h"

namespace kelvane {

namespace {

// One prepared statement, finalized on every way out.
class Statement {
 public:
  // A failed prepare leaves `stmt_` null, so callers test the object before binding; finalizing
  // null does nothing.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  void bind(int i, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy, needed because `utf8` is gone when this
    // method returns, before the statement is stepped.
    sqlite3_bind_text(stmt_, i, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

QString ledgerPath(const QString& supportFolder) { return supportFolder + QStringLiteral("/processed.sqlite"); }

std::shared_ptr<KVLedgerStore> KVLedgerStore::open(const QString& path) {
  sqlite3* db = nullptr;
  const QByteArray native = QFile::encodeName(path);
  if (sqlite3_open_v2(native.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    appLog(KVLogLevel::error,
           QStringLiteral("无法打开已处理文件记录 path=%1 error=%2").arg(path, QString::fromUtf8(sqlite3_errmsg(db))),
           QStringLiteral("finder"));
    // A failed open can still leave a handle that must be closed, and the message above has to be
    // read from it first.
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);
  // The key on task and path lets `put` replace a file's earlier row instead of adding a second
  // one.
  const char* schema =
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE IF NOT EXISTS processed (task_id TEXT NOT NULL, path TEXT NOT NULL, size INTEGER NOT NULL,"
      " mtime REAL NOT NULL, PRIMARY KEY (task_id, path)) WITHOUT ROWID;";
  if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  return std::shared_ptr<KVLedgerStore>(new KVLedgerStore(db));
}

std::shared_ptr<KVLedgerStore> KVLedgerStore::inMemory() {
  // With a null handle `load` answers an empty map, `put` reports success and `forget` does
  // nothing.
  return std::shared_ptr<KVLedgerStore>(new KVLedgerStore(nullptr));
}

KVLedgerStore::~KVLedgerStore() {
  if (db_) sqlite3_close(db_);
}

KVProcessedLedger KVLedgerStore::ledger(const QString& taskID) {
  KVProcessedLedger out;
  out.store = shared_from_this();
  out.taskID = taskID;
  std::lock_guard guard(ledgersLock_);
  auto it = ledgers_.find(taskID);
  if (it == ledgers_.end()) it = ledgers_.emplace(taskID, load(taskID)).first;
  out.entries = it->second;
  return out;
}

void KVLedgerStore::setLedger(const KVProcessedLedger& ledger, const QString& taskID) {
  std::lock_guard guard(ledgersLock_);
  // Replaces the whole cached map without merging: of two copies taken at the same time, the one
  // set last decides what the cache holds.
  ledgers_[taskID] = ledger.entries;
}

void KVLedgerStore::removeLedger(const QString& taskID) {
  {
    std::lock_guard guard(ledgersLock_);
    ledgers_.erase(taskID);
  }
  forget(taskID);
}

std::map<QString, KVFingerprint> KVLedgerStore::load(const QString& taskID) {
  std::lock_guard guard(lock_);
  std::map<QString, KVFingerprint> out;
  if (!db_) return out;
  Statement s(db_, "SELECT path, size, mtime FROM processed WHERE task_id = ?1;");
  if (!s) return out;
  s.bind(1, taskID);
  while (sqlite3_step(s.get()) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
    const int bytes = sqlite3_column_bytes(s.get(), 0);
    out[QString::fromUtf8(text, bytes)] = {static_cast<std::uint64_t>(sqlite3_column_int64(s.get(), 1)),
                                           sqlite3_column_double(s.get(), 2)};
  }
  return out;
}

bool KVLedgerStore::put(const QString& taskID, const QString& path, const KVFingerprint& fingerprint) {
  std::lock_guard guard(lock_);
  // Having no file is not a failure, so `remember` logs no warning.
  if (!db_) return true;
  Statement s(db_, "INSERT OR REPLACE INTO processed (task_id, path, size, mtime) VALUES (?1, ?2, ?3, ?4);");
  if (!s) return false;
  s.bind(1, taskID);
  s.bind(2, path);
  sqlite3_bind_int64(s.get(), 3, static_cast<sqlite3_int64>(fingerprint.size));
  sqlite3_bind_double(s.get(), 4, fingerprint.mtime);
  return sqlite3_step(s.get()) == SQLITE_DONE;
}

void KVLedgerStore::forget(const QString& taskID) {
  std::lock_guard guard(lock_);
  if (!db_) return;
  Statement s(db_, "DELETE FROM processed WHERE task_id = ?1;");
  if (!s) return;
  s.bind(1, taskID);
  (void)sqlite3_step(s.get());
}

KVProcessedLedger KVProcessedLedger::load(std::shared_ptr<KVLedgerStore> store, const QString& taskID) {
  KVProcessedLedger ledger;
  // Must run before `store` is moved from on the next line. It reads the table directly, bypassing
  // the cache.
  if (store) ledger.entries = store->load(taskID);
  ledger.store = std::move(store);
  ledger.taskID = taskID;
  return ledger;
}

std::optional<KVFingerprint> KVProcessedLedger::lookup(const QString& path) const {
  const auto it = entries.find(path);
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

void KVProcessedLedger::remember(const QString& path, const Fingerprint& fingerprint) {
  // Set before the write, so `lookup` on this copy finds the entry even when `put` fails.
  entries[path] = fingerprint;
  if (store && !store->put(taskID, path, fingerprint))
    appLog(KVLogLevel::warn, QStringLiteral("已处理文件记录写入失败 task=%1 path=%2").arg(taskID, path),
           QStringLiteral("finder"));
}

}  // namespace kelvane
