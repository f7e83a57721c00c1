// The task archive makes in-place compression undoable: originals are copied into the support
// folder's "Originals" before a run replaces them, the run is recorded in the history, and while it
// is restorable the copies can be written back; after the retention period they are deleted and the
// run stays in the history as no longer restorable.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "history_database.h"
#include "safe_writer.h"

namespace kelvane {

// Where the archive lives: the support folder with "history.sqlite", "Originals" and the older
// "tasks" folder of JSON files.
struct KVArchiveStore {
  std::function<QString()> rootDirectory;

  QString databasePath() const { return rootDirectory() + QStringLiteral("/history.sqlite"); }
  QString originalsDirectory() const { return rootDirectory() + QStringLiteral("/Originals"); }
  QString legacyTasksDirectory() const { return rootDirectory() + QStringLiteral("/tasks"); }

  // "Kelvane" in the user's data folder ($XDG_DATA_HOME, else ~/.local/share), read at each call.
  static QString defaultRootDirectory();
  // The store over defaultRootDirectory(); it creates nothing (the registry does).
  static const KVArchiveStore& defaultStore();
};

// One connection per history file for the whole process, opened on first use together with the
// one-time import of the older JSON task files.
class KVHistoryDatabaseRegistry {
 public:
  static KVHistoryDatabaseRegistry& shared();

  // The connection of the store's "history.sqlite", creating the support folder (0700) when it is
  // missing; none when the file cannot be opened (the next call tries again).
  std::shared_ptr<KVHistoryDatabase> open(const KVArchiveStore& store);

  // Copies the tasks of the store's "tasks" folder that the database does not hold yet, once per
  // database file: a preference remembers that it finished.
  static void importLegacyTasks(const KVArchiveStore& store, KVHistoryDatabase& database);

 private:
  std::mutex lock_;
  std::map<QString, std::shared_ptr<KVHistoryDatabase>> connections_;
};

// A task of the older JSON task files, as the import reads it; none when the text is not one.
std::optional<KVArchivedTask> decodeLegacyTaskRecord(const QByteArray& json);

// The preference key of the once-only import into the database at `databasePath`.
QString legacyImportFlagKey(const QString& databasePath);

struct KVRestoreOutcome {
  enum class Kind { restored, expired, noBackup };
  Kind kind = Kind::noBackup;
  int restoredCount = 0;  // restored only
  int failedCount = 0;    // restored only

  static KVRestoreOutcome restored(int restoredCount, int failedCount) {
    return {Kind::restored, restoredCount, failedCount};
  }
  static KVRestoreOutcome expired() { return {Kind::expired, 0, 0}; }
  static KVRestoreOutcome noBackup() { return {Kind::noBackup, 0, 0}; }
  bool operator==(const KVRestoreOutcome&) const = default;
};

// The retention of originals in days.
struct KVRetentionSettings {
  std::function<int()> load;
  std::function<void(int)> save;

  // Over the preference "ai.kelvane.retentionDays.v1": a stored number of at least 1 is used,
  // anything else (absent, 0, negative, unreadable) reads as 30; saving stores the number as given.
  static KVRetentionSettings live();
};

// What a reconciliation found and mended.
struct KVReconcileReport {
  int completedRuns = 0;              // pending runs some of whose files had been replaced: now complete
  int droppedRuns = 0;                // pending runs that had changed nothing: removed with their copies
  int removedTemporaries = 0;         // temporary files of pending runs removed beside the users' files
  int finishedRemovals = 0;           // originals of landed conversions removed (their copy is kept)
  int removedOrphans = 0;             // folders in Originals without a run, older than a day
  int removedRestoreTemporaries = 0;  // temporary files of restores that were cut off
  bool operator==(const KVReconcileReport&) const = default;
};

class KVTaskArchive {
 public:
  // The token that marks this process's pending runs: a reconciliation leaves them alone.
  static const QString& processRunOwner();

  // The archive of `source` over the default store and the shared connection.
  static KVTaskArchive live(KVHistorySource source);

  KVTaskArchive(KVArchiveStore store, std::shared_ptr<KVHistoryDatabase> db, KVHistorySource source,
                KVWriteSteps steps = KVWriteSteps::live())
      : store_(std::move(store)), db_(std::move(db)), source_(source), steps_(std::move(steps)) {}

  const KVArchiveStore& store() const { return store_; }
  const std::shared_ptr<KVHistoryDatabase>& db() const { return db_; }

  // Writes the run to the history as complete; a run carrying `manual` is stored with the
  // archive's source.
  KVHistoryResult<void> record(const KVArchivedTask& task) const;

  // An in-place run is safe against a kill at any moment when it goes:
  //   beginRun(planned)         before the first backup: the run, its files (in plan order) and
  //                             the backup each will get, as pending;
  //   backupOriginal(...)       the copy, synced with its folders;
  //   noteWrite(id, i, ...)     just before file i is written: its destination, temporary name
  //                             and digest; write through the temporary name it answers;
  //   record(task)              after the last file: the run turns complete;
  // or abandonRun(id) when it ends having changed nothing. reconcile() mends what a killed run
  // left. Without a database nothing is recorded and the run goes untracked.
  KVHistoryResult<void> beginRun(const KVArchivedTask& planned) const;
  // The temporary file name to write file `ordinal` through (none when untracked: no database),
  // once its write is noted; an error text when it cannot be noted: the file must not be written.
  std::expected<std::optional<QString>, QString> noteWrite(const QString& taskID, int ordinal,
                                                           const QString& destinationPath,
                                                           const QByteArray& output) const;
  // The digest a run records for the bytes it writes (SHA-256, hex).
  static QString outputDigest(const QByteArray& output);

  // Removes the copies of a run and then its row; never fails.
  void abandonRun(const QString& taskID) const;

  // Mends every pending run not owned by `liveOwner`: a file whose new bytes landed is done (a
  // landed conversion whose original is still there, and matches its copy, loses the original);
  // any other file keeps its original and loses its copy; the temporary names the run noted are
  // removed; a run with a done file becomes complete, any other is removed. Then folders in
  // Originals that no run names and that are older than a day are removed. Only the folders
  // named in the rows are looked into. Each step is logged.
  KVReconcileReport reconcile(std::chrono::system_clock::time_point now,
                              const QString& liveOwner = processRunOwner()) const;

  // The start of the program calls this once, before any run or purge: reconcile() over the
  // default store, now.
  static KVReconcileReport reconcileAtStart();

  // The file-system steps the archive's writes use (a test fails them to see errors handled).
  const KVWriteSteps& writeSteps() const { return steps_; }

  // Copies the original to Originals/taskID/relativePath (replacing an earlier copy) and answers
  // the path to store as the file's backup path; the error text says what went wrong.
  std::expected<QString, QString> backupOriginal(const QUrl& original, const QString& taskID,
                                                 const QString& relativePath) const;
  // Removes one copy, and the task's folder when that was its last; never fails.
  void discardBackup(const QString& taskID, const QString& relativePath) const;
  // A copy is kept only for an original that was replaced: for a file that failed or was left as
  // it was, this removes the copy while the file at `sourcePath` still holds exactly its bytes,
  // and answers whether it went (a file that is gone or changed keeps its copy).
  bool discardBackupOfUnchanged(const QString& taskID, const QString& relativePath, const QString& sourcePath) const;

  // Writes the run's copies back over their source paths, and removes each output written under
  // another name (a conversion) while it still holds what the run wrote. Neither the history nor
  // the copies change, so a run can be restored again. The temporary names are noted in the run while it writes, so
  // that reconcile() removes what a restore cut off leaves.
  KVRestoreOutcome restore(const QString& taskID) const;

  // Reconciles, then marks runs older than the retention as no longer restorable and deletes
  // their copies; answers how many runs expired.
  int purgeExpired(int retentionDays, std::chrono::system_clock::time_point now) const;

  // Removes the run from the history and its copies from disk; never fails.
  void deleteTask(const QString& taskID) const;

  // True when the history records a run with this id or the Originals folder holds a folder (or
  // anything else) under it: a new run drawing that id would share its backups.
  bool knowsTaskID(const QString& taskID) const;
  // Calls `draw` until it gives an id the archive does not know (at most 100 times; the last draw
  // stands then).
  QString drawTaskID(const std::function<QString()>& draw) const;

  // The durable write of a restore: a ".kelvane-restore-" file beside the destination, synced, then
  // renamed over it and the folder synced. The file keeps the mode of what it replaces, or takes
  // `newFileMode` when nothing was there.
  KVSafeWriteResult<void> writeRestored(const QByteArray& data, const QUrl& destination, mode_t newFileMode = 0644,
                                        const std::optional<QString>& temporaryName = std::nullopt) const;

 private:
  KVArchiveStore store_;
  std::shared_ptr<KVHistoryDatabase> db_;
  KVHistorySource source_;
  KVWriteSteps steps_;
};

}  // namespace kelvane
