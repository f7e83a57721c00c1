#include "task_archive.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <limits>

#include "archive_files.h"
#include "l10n.h"
#include "log.h"
#include "preferences.h"
#include "regular_file.h"

namespace kelvane {

namespace {

using l10n::localizedString;
namespace files = archive_files;

constexpr const char* kRetentionKey = "ai.kelvane.retentionDays.v1";
constexpr const char* kImportFlagPrefix = "ai.kelvane.history.imported.v1:";
constexpr int kDefaultRetentionDays = 30;
// An older task file is a few kilobytes; anything far larger is not one and is not read whole.
constexpr qint64 kMaxLegacyFileBytes = 16 * 1024 * 1024;

// --- the older JSON task files ------------------------------------------------------------------

std::optional<QString> requiredString(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isString()) return std::nullopt;
  return v.toString();
}

// An absent or null key is none; any other type does not decode.
std::optional<std::optional<QString>> optionalString(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return std::optional<QString>();
  if (!v.isString()) return std::nullopt;
  return std::optional<QString>(v.toString());
}

std::optional<std::uint64_t> byteCount(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isDouble()) return std::nullopt;
  const qint64 n = v.toInteger(-1);
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

std::optional<KVArchivedFileStatus> fileStatus(const QString& text) {
  if (text == QLatin1String("done")) return KVArchivedFileStatus::done;
  if (text == QLatin1String("skipped")) return KVArchivedFileStatus::skipped;
  if (text == QLatin1String("failed")) return KVArchivedFileStatus::failed;
  return std::nullopt;
}

std::optional<KVHistorySource> historySource(const QString& text) {
  if (text == QLatin1String("finder")) return KVHistorySource::finder;
  if (text == QLatin1String("auto")) return KVHistorySource::automatic;
  if (text == QLatin1String("manual")) return KVHistorySource::manual;
  return std::nullopt;
}

std::optional<KVArchivedFile> decodeLegacyFile(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject o = value.toObject();
  KVArchivedFile f;
  const auto sourcePath = requiredString(o, "sourcePath");
  const auto backup = optionalString(o, "backupRelPath");
  const auto note = optionalString(o, "note");
  const auto in = byteCount(o, "inputSize");
  const auto out = byteCount(o, "outputSize");
  const auto statusText = requiredString(o, "status");
  const auto status = statusText ? fileStatus(*statusText) : std::nullopt;
  if (!sourcePath || !backup || !note || !in || !out || !status) return std::nullopt;
  f.sourcePath = *sourcePath;
  f.backupRelPath = *backup;
  f.note = *note;
  f.inputSize = *in;
  f.outputSize = *out;
  f.status = *status;
  return f;
}

std::optional<KVArchivedTask> decodeLegacyTask(const QByteArray& json) {
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  const auto id = requiredString(o, "id");
  const auto created = requiredString(o, "createdAt");
  const auto kind = requiredString(o, "kind");
  const auto name = requiredString(o, "displayName");
  const auto totalIn = byteCount(o, "totalInput");
  const auto totalOut = byteCount(o, "totalOutput");
  const auto sourceText = requiredString(o, "source");
  const auto source = sourceText ? historySource(*sourceText) : std::nullopt;
  const QJsonValue restorable = o.value(QLatin1String("restorable"));
  const QJsonValue fileList = o.value(QLatin1String("files"));
  if (!id || !created || !kind || !name || !totalIn || !totalOut || !source || !restorable.isBool() ||
      !fileList.isArray())
    return std::nullopt;
  if (*kind != QLatin1String("single") && *kind != QLatin1String("folder")) return std::nullopt;
  const QDateTime createdAt = QDateTime::fromString(*created, Qt::ISODateWithMs);
  if (!createdAt.isValid()) return std::nullopt;

  KVArchivedTask t;
  t.id = *id;
  t.createdAt = timeFromMilliseconds(createdAt.toMSecsSinceEpoch());
  t.kind = *kind == QLatin1String("folder") ? KVArchivedTaskKind::folder : KVArchivedTaskKind::single;
  t.displayName = *name;
  t.totalInput = *totalIn;
  t.totalOutput = *totalOut;
  t.restorable = restorable.toBool();
  t.source = *source;
  for (const QJsonValue& v : fileList.toArray()) {
    auto f = decodeLegacyFile(v);
    if (!f) return std::nullopt;  // one bad file entry makes the whole task undecodable
    t.files.push_back(std::move(*f));
  }
  return t;
}

// Only a regular file is read: a pipe would block the import (and with it the registry's lock).
std::optional<QByteArray> readSmallFile(const QString& path) {
  return readRegularFile(path, kMaxLegacyFileBytes, true);
}

// --- restores -----------------------------------------------------------------------------------

// A source path read from the history is written to only when it is absolute and holds no ".."
// component, so a row can never aim a restore somewhere its path does not plainly say.
bool isPlainAbsolutePath(const QString& path) {
  if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0))) return false;
  for (const QString& part : path.split(QLatin1Char('/'))) {
    if (part == QLatin1String("..")) return false;
  }
  return true;
}

// --- reconciliation -----------------------------------------------------------------------------

const QString kLogCategory = QStringLiteral("history");

void historyLog(KVLogLevel level, const QString& message) { appLog(level, message, kLogCategory); }

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

QString sha256Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The bytes of the regular file at `path` (a link is not followed); none for anything else.
std::optional<QByteArray> plainFileBytes(const QString& path) {
  return readRegularFile(path, std::numeric_limits<qint64>::max(), false);
}

bool entryExists(const QString& path) {
  struct stat st {};
  return ::lstat(nativePath(path).constData(), &st) == 0;
}

// A noted temporary name is used only when it is one of the writer's own names.
bool isWriterTemporaryName(const QString& name) {
  return name.startsWith(QLatin1String(".kelvane-tmp-")) && files::isSafeTaskID(name);
}

// Where the noted bytes landed: the destination itself or, for a write that claims a free name,
// the first numbered sibling holding them (the names before it were all taken when it was written).
std::optional<QString> landedPath(const QString& source, const KVPendingWrite& write) {
  const QString destination = QDir::cleanPath(write.destinationPath);
  if (!isPlainAbsolutePath(destination)) return std::nullopt;
  const auto holds = [&](const QString& path) {
    const auto bytes = plainFileBytes(path);
    return bytes && static_cast<std::uint64_t>(bytes->size()) == write.outputSize &&
           sha256Hex(*bytes) == write.outputDigest;
  };
  if (holds(destination)) return destination;
  if (destination == QDir::cleanPath(source)) return std::nullopt;
  const QFileInfo info(destination);
  for (int n = 1; n <= durable_file::kMaxNumberedNames; ++n) {
    const QString candidate = info.path() + QLatin1Char('/') + durable_file::numberedFileName(info.fileName(), n);
    if (!entryExists(candidate)) break;
    if (holds(candidate)) return candidate;
  }
  return std::nullopt;
}

// Removes the output a run wrote beside a restored source, but only while it is still the regular
// file the run wrote (same size and digest): a file the user changed or replaced since stays.
void removeWrittenOutput(const QString& taskID, const KVArchivedFile& file) {
  if (!file.outputPath || !file.outputDigest) return;
  const QString output = QDir::cleanPath(*file.outputPath);
  if (!isPlainAbsolutePath(output) || output == QDir::cleanPath(file.sourcePath) || !entryExists(output)) return;
  const auto bytes = plainFileBytes(output);
  if (!bytes || static_cast<std::uint64_t>(bytes->size()) != file.outputSize ||
      sha256Hex(*bytes) != *file.outputDigest) {
    historyLog(KVLogLevel::info, QStringLiteral("恢复 id=%1 保留已改动的输出 %2").arg(taskID, output));
    return;
  }
  if (::unlink(nativePath(output).constData()) != 0) {
    historyLog(KVLogLevel::warn,
               QStringLiteral("恢复 id=%1 无法删除输出 %2 — %3").arg(taskID, output, files::errnoText(errno)));
    return;
  }
  historyLog(KVLogLevel::info, QStringLiteral("恢复 id=%1 删除输出 %2").arg(taskID, output));
}

constexpr auto kOrphanAge = std::chrono::hours(24);

}  // namespace

std::optional<KVArchivedTask> decodeLegacyTaskRecord(const QByteArray& json) { return decodeLegacyTask(json); }

// --- the store ----------------------------------------------------------------------------------

QString KVArchiveStore::defaultRootDirectory() {
  QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty()) data = QDir::homePath() + QStringLiteral("/.local/share");
  return data + QStringLiteral("/Kelvane");
}

const KVArchiveStore& KVArchiveStore::defaultStore() {
  static const KVArchiveStore store{[] { return defaultRootDirectory(); }};
  return store;
}

// --- the registry -------------------------------------------------------------------------------

KVHistoryDatabaseRegistry& KVHistoryDatabaseRegistry::shared() {
  static KVHistoryDatabaseRegistry registry;
  return registry;
}

QString legacyImportFlagKey(const QString& databasePath) { return QLatin1String(kImportFlagPrefix) + databasePath; }

std::shared_ptr<KVHistoryDatabase> KVHistoryDatabaseRegistry::open(const KVArchiveStore& store) {
  const QString path = store.databasePath();
  // Held for the whole open, import included, so two threads never open or import one file twice.
  std::lock_guard guard(lock_);
  if (auto it = connections_.find(path); it != connections_.end()) return it->second;
  // The folder lists the user's file paths and keeps their originals: only the user may enter it.
  const QString root = store.rootDirectory();
  if (!QFileInfo::exists(root)) (void)files::makeFolder(root, 0700);
  auto opened = KVHistoryDatabase::open(path);
  if (!opened) return nullptr;
  connections_[path] = *opened;
  importLegacyTasks(store, **opened);
  return *opened;
}

void KVHistoryDatabaseRegistry::importLegacyTasks(const KVArchiveStore& store, KVHistoryDatabase& database) {
  const QString key = legacyImportFlagKey(store.databasePath());
  Preferences settings = Preferences::standard();
  // A stored flag that does not read as a boolean counts as absent.
  if (settings.boolean(key).value_or(false)) return;

  const QDir folder(store.legacyTasksDirectory());
  if (!folder.exists()) {
    settings.setBoolean(key, true);
    return;
  }
  const QStringList names =
      folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  std::vector<KVArchivedTask> tasks;
  for (const QString& name : names) {
    if (!name.endsWith(QLatin1String(".json"))) continue;
    const auto data = readSmallFile(folder.filePath(name));
    if (!data) continue;
    if (auto task = decodeLegacyTask(*data)) tasks.push_back(std::move(*task));
  }

  bool allWritten = true;
  for (const KVArchivedTask& task : tasks) {
    // Present already: never overwritten. A probe that cannot run writes the task all the same.
    if (database.containsTask(task.id).value_or(false)) continue;
    const KVHistorySource source = task.source == KVHistorySource::manual ? KVHistorySource::finder : task.source;
    if (!database.upsert(task, source)) allWritten = false;
  }
  if (allWritten) settings.setBoolean(key, true);
}

// --- retention ----------------------------------------------------------------------------------

KVRetentionSettings KVRetentionSettings::live() {
  KVRetentionSettings s;
  s.load = [] {
    const auto days = Preferences::standard().integer(QLatin1String(kRetentionKey));
    return days && *days >= 1 && *days <= INT_MAX ? static_cast<int>(*days) : kDefaultRetentionDays;
  };
  s.save = [](int days) { Preferences::standard().setInteger(QLatin1String(kRetentionKey), days); };
  return s;
}

// --- the archive --------------------------------------------------------------------------------

KVTaskArchive KVTaskArchive::live(KVHistorySource source) {
  const KVArchiveStore& store = KVArchiveStore::defaultStore();
  return KVTaskArchive(store, KVHistoryDatabaseRegistry::shared().open(store), source);
}

const QString& KVTaskArchive::processRunOwner() {
  static const QString owner = QUuid::createUuid().toString(QUuid::WithoutBraces);
  return owner;
}

KVHistoryResult<void> KVTaskArchive::beginRun(const KVArchivedTask& planned) const {
  if (!db_)
    return std::unexpected(
        KVHistoryDBError(KVHistoryDBError::Case::open, localizedString(QStringLiteral("desktop.hist.errUnavailable"))));
  KVArchivedTask pending = planned;
  pending.restorable = false;
  return db_->upsertPending(pending, planned.source == KVHistorySource::manual ? source_ : planned.source,
                            processRunOwner());
}

std::expected<std::optional<QString>, QString> KVTaskArchive::noteWrite(const QString& taskID, int ordinal,
                                                                        const QString& destinationPath,
                                                                        const QByteArray& output) const {
  if (!db_) return std::optional<QString>();
  const QString name = QStringLiteral(".kelvane-tmp-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  const KVPendingWrite write{QDir::cleanPath(destinationPath), name, sha256Hex(output),
                             static_cast<std::uint64_t>(output.size())};
  if (auto noted = db_->noteWrite(taskID, ordinal, write); !noted)
    return std::unexpected(noted.error().localizedDescription());
  return std::optional<QString>(name);
}

QString KVTaskArchive::outputDigest(const QByteArray& output) { return sha256Hex(output); }

void KVTaskArchive::abandonRun(const QString& taskID) const {
  // The copies first: a kill in between leaves a pending row without copies, which a later
  // reconciliation removes, never copies without a row.
  if (files::isSafeTaskID(taskID)) (void)files::removeInside(store_.originalsDirectory(), taskID, {});
  if (db_) (void)db_->execute(QStringLiteral("DELETE FROM tasks WHERE id = ?1;"), taskID);
}

KVReconcileReport KVTaskArchive::reconcile(std::chrono::system_clock::time_point now, const QString& liveOwner) const {
  KVReconcileReport report;
  if (!db_) return report;
  const QString originals = store_.originalsDirectory();
  for (const KVPendingRun& run : db_->pendingRuns()) {
    if (run.owner == liveOwner) continue;
    const QString& id = run.task.id;
    const bool safeID = files::isSafeTaskID(id);
    KVArchivedTask task = run.task;
    bool anyDone = false;
    for (std::size_t i = 0; i < task.files.size(); ++i) {
      KVArchivedFile& file = task.files[i];
      const std::optional<KVPendingWrite> write = i < run.writes.size() ? run.writes[i] : std::nullopt;
      const auto relative = file.backupRelPath ? files::safeRelativeComponents(*file.backupRelPath) : std::nullopt;
      const auto copy = safeID && relative ? files::readInside(originals, id, *relative)
                                           : std::expected<files::ReadFile, int>(std::unexpected(ENOENT));
      const QString source = QDir::cleanPath(file.sourcePath);
      std::optional<QString> landed;
      if (write) {
        const QString temporary =
            QFileInfo(QDir::cleanPath(write->destinationPath)).path() + QLatin1Char('/') + write->temporaryName;
        if (isWriterTemporaryName(write->temporaryName) && isPlainAbsolutePath(temporary) && entryExists(temporary) &&
            ::unlink(nativePath(temporary).constData()) == 0) {
          ++report.removedTemporaries;
          historyLog(KVLogLevel::info, QStringLiteral("中断任务 id=%1 删除临时文件 %2").arg(id, temporary));
        }
        landed = landedPath(source, *write);
      }
      if (landed) {
        // A conversion that was cut off before its original went: it goes now, but only while it
        // is exactly what the copy holds, so the copy can bring it back.
        if (*landed != source && entryExists(source) && copy) {
          const auto current = plainFileBytes(source);
          if (current && *current == copy->bytes && ::unlink(nativePath(source).constData()) == 0) {
            ++report.finishedRemovals;
            historyLog(KVLogLevel::info, QStringLiteral("中断任务 id=%1 完成转换，删除原文件 %2").arg(id, source));
          }
        }
        file.status = KVArchivedFileStatus::done;
        file.outputSize = write->outputSize;
        file.note.reset();
        if (*landed != source) {
          file.outputPath = *landed;
          file.outputDigest = write->outputDigest;
        }
        if (!copy) file.backupRelPath.reset();
        anyDone = true;
        continue;
      }
      // Never replaced: the user's file is still the original. A copy is only dropped while that
      // file is there; without it, the copy is all that is left and stays restorable.
      const bool sourceThere = entryExists(source);
      if (copy && (sourceThere || !write)) {
        discardBackup(id, *file.backupRelPath);
        file.backupRelPath.reset();
      } else if (!copy) {
        file.backupRelPath.reset();
      } else {
        anyDone = true;  // keeps the run, so its copy stays restorable
      }
      file.status = KVArchivedFileStatus::failed;
      file.outputSize = file.inputSize;
      file.note = localizedString(QStringLiteral("desktop.note.interrupted"));
    }
    if (safeID) files::removeTemporaries(originals, id);
    if (!anyDone) {
      abandonRun(id);
      ++report.droppedRuns;
      historyLog(KVLogLevel::info, QStringLiteral("中断任务 id=%1 未改动任何文件，已移除").arg(id));
      continue;
    }
    task.totalInput = 0;
    task.totalOutput = 0;
    task.restorable = false;
    for (const KVArchivedFile& file : task.files) {
      task.totalInput += file.inputSize;
      task.totalOutput += file.outputSize;
      if (file.backupRelPath) task.restorable = true;
    }
    if (auto recorded = db_->upsert(task, task.source); !recorded) {
      historyLog(KVLogLevel::error,
                 QStringLiteral("中断任务 id=%1 补记失败 — %2").arg(id, recorded.error().localizedDescription()));
      continue;
    }
    ++report.completedRuns;
    historyLog(KVLogLevel::info, QStringLiteral("中断任务 id=%1 已补记为完成 成功=%2/%3")
                                     .arg(id, QString::number(task.doneCount()), QString::number(task.files.size())));
  }

  // Restores cut off: their temporary files go; the files themselves are either as they were or
  // restored, and the run can be restored again.
  for (const KVHistoryDatabase::NotedRestore& noted : db_->notedRestores()) {
    if (noted.owner == liveOwner) continue;
    for (const auto& [sourcePath, temporaryName] : noted.files) {
      if (!temporaryName.startsWith(QLatin1String(".kelvane-restore-")) || !files::isSafeTaskID(temporaryName))
        continue;
      const QString temporary = QFileInfo(QDir::cleanPath(sourcePath)).path() + QLatin1Char('/') + temporaryName;
      if (isPlainAbsolutePath(temporary) && entryExists(temporary) &&
          ::unlink(nativePath(temporary).constData()) == 0) {
        ++report.removedRestoreTemporaries;
        historyLog(KVLogLevel::info, QStringLiteral("中断的恢复 id=%1 删除临时文件 %2").arg(noted.taskID, temporary));
      }
    }
    db_->clearRestore(noted.taskID);
  }

  // Copies no run names: left by an older version or a run that was never recorded. A day's grace
  // spares a run of another process that is just starting.
  const QDir folder(originals);
  const QFileInfoList entries =
      folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    if (!files::isSafeTaskID(name) || db_->containsTask(name).value_or(true)) continue;
    struct stat st {};
    if (::lstat(nativePath(entry.filePath()).constData(), &st) != 0) continue;
    const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
    if (now - modified < kOrphanAge) continue;
    if (files::removeInside(originals, name, {})) {
      ++report.removedOrphans;
      historyLog(KVLogLevel::info, QStringLiteral("删除无记录的备份 %1").arg(entry.filePath()));
    }
  }
  return report;
}

KVReconcileReport KVTaskArchive::reconcileAtStart() {
  const KVReconcileReport report = live(KVHistorySource::manual).reconcile(std::chrono::system_clock::now());
  if (!(report == KVReconcileReport{}))
    historyLog(KVLogLevel::info, QStringLiteral("启动时整理中断任务：补记=%1 移除=%2 临时文件=%3 无记录备份=%4")
                                     .arg(QString::number(report.completedRuns), QString::number(report.droppedRuns),
                                          QString::number(report.removedTemporaries + report.removedRestoreTemporaries),
                                          QString::number(report.removedOrphans)));
  return report;
}

KVHistoryResult<void> KVTaskArchive::record(const KVArchivedTask& task) const {
  if (!db_)
    return std::unexpected(
        KVHistoryDBError(KVHistoryDBError::Case::open, localizedString(QStringLiteral("desktop.hist.errUnavailable"))));
  return db_->upsert(task, task.source == KVHistorySource::manual ? source_ : task.source);
}

std::expected<QString, QString> KVTaskArchive::backupOriginal(const QUrl& original, const QString& taskID,
                                                              const QString& relativePath) const {
  const auto relative = files::safeRelativeComponents(relativePath);
  if (!files::isSafeTaskID(taskID) || !relative)
    return std::unexpected(
        localizedString(QStringLiteral("desktop.hist.errBackupPath"), {taskID + QLatin1Char('/') + relativePath}));
  const QString source = original.toLocalFile();
  if (auto copied = files::copyInside(source, store_.originalsDirectory(), taskID, *relative); !copied)
    return std::unexpected(
        localizedString(QStringLiteral("desktop.hist.errBackup"), {source, files::errnoText(copied.error())}));
  return relativePath;
}

void KVTaskArchive::discardBackup(const QString& taskID, const QString& relativePath) const {
  const auto relative = files::safeRelativeComponents(relativePath);
  if (!files::isSafeTaskID(taskID) || !relative) return;
  (void)files::removeInside(store_.originalsDirectory(), taskID, *relative);
  files::removeEmptyFolders(store_.originalsDirectory(), taskID, relative->mid(0, relative->size() - 1));
}

bool KVTaskArchive::discardBackupOfUnchanged(const QString& taskID, const QString& relativePath,
                                             const QString& sourcePath) const {
  const auto relative = files::safeRelativeComponents(relativePath);
  if (!files::isSafeTaskID(taskID) || !relative) return false;
  const auto copy = files::readInside(store_.originalsDirectory(), taskID, *relative);
  const auto current = plainFileBytes(QDir::cleanPath(sourcePath));
  if (!copy || !current || *current != copy->bytes) return false;
  discardBackup(taskID, relativePath);
  return true;
}

KVRestoreOutcome KVTaskArchive::restore(const QString& taskID) const {
  if (!db_) return KVRestoreOutcome::noBackup();
  const auto task = db_->task(taskID);
  if (!task) return KVRestoreOutcome::noBackup();
  if (!task->restorable) return KVRestoreOutcome::expired();
  if (task->files.empty()) return KVRestoreOutcome::noBackup();

  // A task id or backup path that would lead out of the task's folder is never used: its file
  // counts as failed and nothing outside the Originals folder is read.
  const bool safeID = files::isSafeTaskID(task->id);
  // Every file gets its temporary name on record before the first is written.
  std::vector<std::pair<int, QString>> temporaryNames;
  for (std::size_t i = 0; i < task->files.size(); ++i) {
    if (task->files[i].backupRelPath)
      temporaryNames.emplace_back(
          static_cast<int>(i),
          QStringLiteral(".kelvane-restore-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
  }
  if (!temporaryNames.empty() && !db_->noteRestore(task->id, processRunOwner(), temporaryNames)) {
    return KVRestoreOutcome::restored(0, static_cast<int>(temporaryNames.size()));
  }
  bool anyBackup = false;
  int restored = 0, failed = 0;
  std::size_t named = 0;
  for (const KVArchivedFile& file : task->files) {
    if (!file.backupRelPath) continue;
    const QString temporaryName = temporaryNames[named++].second;
    anyBackup = true;
    const auto relative = files::safeRelativeComponents(*file.backupRelPath);
    if (!safeID || !relative || !isPlainAbsolutePath(file.sourcePath)) {
      ++failed;
      continue;
    }
    const auto backup = files::readInside(store_.originalsDirectory(), task->id, *relative);
    if (!backup) {
      ++failed;
      continue;
    }
    if (writeRestored(backup->bytes, QUrl::fromLocalFile(file.sourcePath), backup->mode, temporaryName)) {
      ++restored;
      removeWrittenOutput(task->id, file);
    } else {
      ++failed;
    }
  }
  if (!temporaryNames.empty()) db_->clearRestore(task->id);
  return anyBackup ? KVRestoreOutcome::restored(restored, failed) : KVRestoreOutcome::noBackup();
}

int KVTaskArchive::purgeExpired(int retentionDays, std::chrono::system_clock::time_point now) const {
  if (!db_) return 0;
  (void)reconcile(now);
  if (retentionDays < 1) return 0;
  // In whole milliseconds: any number of days fits, where a clock time point (nanoseconds) would
  // overflow beyond about 290 years and put the cut-off in the future.
  const std::int64_t cutoff = millisecondsSinceEpoch(now) - static_cast<std::int64_t>(retentionDays) * 86'400'000;
  const std::vector<QString> ids = db_->expireRestorable(cutoff);
  for (const QString& id : ids) {
    if (files::isSafeTaskID(id)) (void)files::removeInside(store_.originalsDirectory(), id, {});
  }
  return static_cast<int>(ids.size());
}

void KVTaskArchive::deleteTask(const QString& taskID) const { abandonRun(taskID); }

KVSafeWriteResult<void> KVTaskArchive::writeRestored(const QByteArray& data, const QUrl& destination,
                                                     mode_t newFileMode,
                                                     const std::optional<QString>& temporaryName) const {
  if (auto made = KVSafeWriter::ensureParentDirectory(destination); !made) return std::unexpected(made.error());
  const QString path = QDir::cleanPath(destination.toLocalFile());
  // The restored file takes the place of what is there now, with its mode and (where permitted)
  // its owner; a file that is gone comes back with the mode its copy kept.
  const auto attributes =
      durable_file::attributesOf(path, false).value_or(durable_file::Attributes{newFileMode & 07777, std::nullopt});
  auto written = temporaryName ? durable_file::writeThrough(steps_, data, path, durable_file::Placement::replace,
                                                            attributes, *temporaryName)
                               : durable_file::write(steps_, data, path, durable_file::Placement::replace, attributes,
                                                     QStringLiteral(".kelvane-restore-"));
  if (!written) return std::unexpected(KVSafeWriteError::durableWriteFailed(written.error()));
  return {};
}

bool KVTaskArchive::knowsTaskID(const QString& taskID) const {
  const bool inHistory = db_ && db_->containsTask(taskID).value_or(false);
  struct stat st {};
  const bool inOriginals =
      ::lstat(QFile::encodeName(store_.originalsDirectory() + QLatin1Char('/') + taskID).constData(), &st) == 0;
  return inHistory || inOriginals;
}

QString KVTaskArchive::drawTaskID(const std::function<QString()>& draw) const {
  QString id;
  for (int attempt = 0; attempt < 100; ++attempt) {
    id = draw();
    if (!knowsTaskID(id)) break;
  }
  return id;
}

}  // namespace kelvane
