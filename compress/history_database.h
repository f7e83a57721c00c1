// The history of runs that replaced files in place: one SQLite file, `history.sqlite`, holding the
// runs (`tasks`) and their files (`task_files`), so that the user can see them and restore the
// replaced originals while they are kept.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kelvane {

enum class KVArchivedTaskKind { single, folder };
enum class KVArchivedFileStatus { done, skipped, failed };
// Which entry point made a run. Stored as "finder", "auto" and "manual".
enum class KVHistorySource { finder, automatic, manual };

QString storedText(KVArchivedTaskKind kind);
QString storedText(KVArchivedFileStatus status);
QString storedText(KVHistorySource source);
// Readers are lenient: any text but "folder" is `single`, any unknown status `failed`, any unknown
// source `manual`.
KVArchivedTaskKind taskKindFromStored(const QString& text);
KVArchivedFileStatus fileStatusFromStored(const QString& text);
KVHistorySource historySourceFromStored(const QString& text);

struct KVArchivedFile {
  QString sourcePath;
  std::optional<QString> backupRelPath;  // relative to the task's folder of originals
  std::uint64_t inputSize = 0;
  std::uint64_t outputSize = 0;
  KVArchivedFileStatus status = KVArchivedFileStatus::done;
  std::optional<QString> note;
  // The file the run wrote under another name than the source (a conversion), and the SHA-256
  // (hex) of what it wrote there: a restore removes it only while it still holds exactly that.
  std::optional<QString> outputPath;
  std::optional<QString> outputDigest;
  bool operator==(const KVArchivedFile&) const = default;
};

struct KVArchivedTask {
  QString id;
  std::chrono::system_clock::time_point createdAt;
  KVArchivedTaskKind kind = KVArchivedTaskKind::single;
  QString displayName;
  std::vector<KVArchivedFile> files;
  std::uint64_t totalInput = 0;
  std::uint64_t totalOutput = 0;
  bool restorable = true;
  KVHistorySource source = KVHistorySource::manual;

  int doneCount() const { return countOf(KVArchivedFileStatus::done); }
  int skippedCount() const { return countOf(KVArchivedFileStatus::skipped); }
  int failedCount() const { return countOf(KVArchivedFileStatus::failed); }
  bool operator==(const KVArchivedTask&) const = default;

 private:
  int countOf(KVArchivedFileStatus status) const;
};

// A time as whole milliseconds since 1970, rounded to the nearest, halves away from zero.
std::int64_t millisecondsSinceEpoch(std::chrono::system_clock::time_point time);

// Whole milliseconds since 1970 as a clock time. Times the clock cannot hold (before about 1678 or
// after about 2262) are held at its ends instead of wrapping around.
std::chrono::system_clock::time_point timeFromMilliseconds(std::int64_t milliseconds);

// "png", "jpeg", "webp", "heic", "gif", "avif", "bmp", "tiff" or "svg" by the path's extension (any
// case); none otherwise.
std::optional<QString> historyFormatTag(const QString& path);

// What a file of a run still being written notes before its new bytes reach the disk: where they
// go (the wanted name; a conversion may land on a numbered sibling), the one temporary name they
// are written under beside it, and their SHA-256 (hex) and size.
struct KVPendingWrite {
  QString destinationPath;
  QString temporaryName;
  QString outputDigest;
  std::uint64_t outputSize = 0;
  bool operator==(const KVPendingWrite&) const = default;
};

// A run recorded as pending: the task as planned (its files in plan order, each with the backup
// it gets) and, per file, the write it noted, if it got that far.
struct KVPendingRun {
  KVArchivedTask task;
  QString owner;
  std::vector<std::optional<KVPendingWrite>> writes;
};

class KVHistoryDBError {
 public:
  enum class Case { open, exec, prepare, step };
  KVHistoryDBError(Case c, QString message) : case_(c), message_(std::move(message)) {}

  Case kind() const { return case_; }
  const QString& message() const { return message_; }
  QString localizedDescription() const;
  bool operator==(const KVHistoryDBError&) const = default;

 private:
  Case case_;
  QString message_;
};

template <class T>
using KVHistoryResult = std::expected<T, KVHistoryDBError>;

// One connection to one history file, shared by every thread that records or reads runs. Each
// public operation holds the connection's lock for its whole duration, so the transactions of two
// threads never interleave on the one connection.
class KVHistoryDatabase {
 public:
  static constexpr int kSchemaVersion = 2;

  // Opens or creates the file and brings its schema to the current version.
  static KVHistoryResult<std::shared_ptr<KVHistoryDatabase>> open(const QString& path);
  ~KVHistoryDatabase();
  KVHistoryDatabase(const KVHistoryDatabase&) = delete;
  KVHistoryDatabase& operator=(const KVHistoryDatabase&) = delete;

  const QString& path() const { return path_; }

  // Writes the task row (stored with `source`, not the task's own) and replaces all its file rows,
  // in one transaction; on failure nothing of the task changes.
  // The written task is complete: the history lists it.
  KVHistoryResult<void> upsert(const KVArchivedTask& task, KVHistorySource source);
  // The same, written as a pending run of `owner` (a process's token): listed nowhere until an
  // upsert completes it; pendingRuns() finds it after a crash.
  KVHistoryResult<void> upsertPending(const KVArchivedTask& task, KVHistorySource source, const QString& owner);
  // Notes the write of one file (its ordinal in the pending task) before it happens; an error
  // when the run is not pending or has no such file.
  KVHistoryResult<void> noteWrite(const QString& taskID, int ordinal, const KVPendingWrite& write);
  // Every pending run, oldest first.
  std::vector<KVPendingRun> pendingRuns();

  // A restore notes the temporary name of each file it writes back (by ordinal), under `owner`,
  // before it writes, and clears them when done, so that a restore cut off leaves names to find.
  KVHistoryResult<void> noteRestore(const QString& taskID, const QString& owner,
                                    const std::vector<std::pair<int, QString>>& temporaryNames);
  void clearRestore(const QString& taskID);
  // The noted restores of complete runs: task id, owner, and per file its path and temporary name.
  struct NotedRestore {
    QString taskID;
    QString owner;
    std::vector<std::pair<QString, QString>> files;  // source path, temporary name
  };
  std::vector<NotedRestore> notedRestores();

  // Readers never fail: a statement that cannot run reads as no rows. They see complete runs only.
  std::vector<KVArchivedTask> allTasks();  // newest first
  std::optional<KVArchivedTask> task(const QString& id);
  std::map<QString, std::vector<KVArchivedFile>> files(const QStringList& taskIDs);
  // True when a task with this id is recorded (pending ones too); none when the question cannot
  // be asked.
  std::optional<bool> containsTask(const QString& id);

  // Marks every restorable task created before the cut-off (milliseconds since 1970) as no longer
  // restorable and answers their ids, but only when that change committed: a caller deletes the
  // backups of exactly these runs, so a failed update answers none.
  std::vector<QString> expireRestorable(std::int64_t beforeMilliseconds);

  // One statement with ?1 bound to a value, stepped once. The SQL is the caller's constant text;
  // values only ever travel as the bound ?1.
  KVHistoryResult<void> execute(const QString& sql, const QString& text);
  KVHistoryResult<void> execute(const QString& sql, std::int64_t value);

 private:
  KVHistoryDatabase(sqlite3* db, QString path) : db_(db), path_(std::move(path)) {}

  // The helpers below expect the lock to be held.
  KVHistoryResult<void> exec(const char* sql);
  KVHistoryResult<int> schemaVersion();
  KVHistoryResult<void> migrate();
  KVHistoryResult<void> upgrade();
  KVHistoryResult<bool> hasColumn(const char* table, const char* column);
  KVHistoryResult<void> write(const KVArchivedTask& task, KVHistorySource source,
                              const std::optional<QString>& pendingOwner);
  KVHistoryResult<void> writeTask(const KVArchivedTask& task, KVHistorySource source,
                                  const std::optional<QString>& pendingOwner);
  std::optional<std::vector<KVArchivedFile>> filesOf(const QString& id);  // none when it cannot be read
  QString lastMessage() const;
  KVHistoryDBError error(KVHistoryDBError::Case c) const { return {c, lastMessage()}; }
  void rollback();

  std::mutex lock_;
  sqlite3* db_;
  QString path_;
};

}  // namespace kelvane
