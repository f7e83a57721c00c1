// The files a watched folder has already handled, with the size and modification time each had
// when it was handled (for a compressed file: as written). A file whose fingerprint still matches is
// not compressed again, so a rescan never recompresses a file that was already made smaller. The
// entries are kept on disk beside the history ("processed.sqlite"), so this holds across restarts.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

struct sqlite3;

namespace kelvane {

struct KVFingerprint {
  std::uint64_t size = 0;
  double mtime = 0.0;  // seconds since 1970
  bool operator==(const KVFingerprint&) const = default;
};

// The ledger file in a support folder: "processed.sqlite" beside "history.sqlite".
QString ledgerPath(const QString& supportFolder);

struct KVProcessedLedger;

// The ledger file: one row per task and path, and the ledgers of the tasks in use, held in memory
// so that a batch does not read the file again. Safe to share between threads.
class KVLedgerStore : public std::enable_shared_from_this<KVLedgerStore> {
 public:
  // Opens or creates the file; none when it cannot be.
  static std::shared_ptr<KVLedgerStore> open(const QString& path);
  // A store without a file: its ledgers last as long as the process.
  static std::shared_ptr<KVLedgerStore> inMemory();
  ~KVLedgerStore();
  KVLedgerStore(const KVLedgerStore&) = delete;
  KVLedgerStore& operator=(const KVLedgerStore&) = delete;

  std::map<QString, KVFingerprint> load(const QString& taskID);
  // False when the row could not be written (the entry then lives in memory only).
  bool put(const QString& taskID, const QString& path, const KVFingerprint& fingerprint);
  // Forgets a task's entries (the folder was removed from the list).
  void forget(const QString& taskID);

  // A copy of the task's ledger (read from the file the first time), writing new entries through.
  KVProcessedLedger ledger(const QString& taskID);
  void setLedger(const KVProcessedLedger& ledger, const QString& taskID);
  // Drops the task's ledger from memory and from the file.
  void removeLedger(const QString& taskID);

 private:
  explicit KVLedgerStore(sqlite3* db) : db_(db) {}
  std::mutex lock_;
  sqlite3* db_;  // none for a store in memory
  std::mutex ledgersLock_;
  std::map<QString, std::map<QString, KVFingerprint>> ledgers_;
};

struct KVProcessedLedger {
  using Fingerprint = KVFingerprint;

  std::map<QString, Fingerprint> entries;  // by the file's path
  // Where new entries are written as well; none keeps them in memory only.
  std::shared_ptr<KVLedgerStore> store;
  QString taskID;

  // The task's ledger as stored (empty without a store).
  static KVProcessedLedger load(std::shared_ptr<KVLedgerStore> store, const QString& taskID);

  std::optional<Fingerprint> lookup(const QString& path) const;
  void remember(const QString& path, const Fingerprint& fingerprint);
};

}  // namespace kelvane
