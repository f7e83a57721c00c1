#include "task_archive.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "archive_files.h"
#include "l10n.h"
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

}  // namespace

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

KVRestoreOutcome KVTaskArchive::restore(const QString& taskID) const {
  if (!db_) return KVRestoreOutcome::noBackup();
  const auto task = db_->task(taskID);
  if (!task) return KVRestoreOutcome::noBackup();
  if (!task->restorable) return KVRestoreOutcome::expired();
  if (task->files.empty()) return KVRestoreOutcome::noBackup();

  // A task id or backup path that would lead out of the task's folder is never used: its file
  // counts as failed and nothing outside the Originals folder is read.
  const bool safeID = files::isSafeTaskID(task->id);
  bool anyBackup = false;
  int restored = 0, failed = 0;
  for (const KVArchivedFile& file : task->files) {
    if (!file.backupRelPath) continue;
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
    if (writeRestored(backup->bytes, QUrl::fromLocalFile(file.sourcePath), backup->mode)) {
      ++restored;
    } else {
      ++failed;
    }
  }
  return anyBackup ? KVRestoreOutcome::restored(restored, failed) : KVRestoreOutcome::noBackup();
}

int KVTaskArchive::purgeExpired(int retentionDays, std::chrono::system_clock::time_point now) const {
  if (retentionDays < 1 || !db_) return 0;
  // In whole milliseconds: any number of days fits, where a clock time point (nanoseconds) would
  // overflow beyond about 290 years and put the cut-off in the future.
  const std::int64_t cutoff = millisecondsSinceEpoch(now) - static_cast<std::int64_t>(retentionDays) * 86'400'000;
  const std::vector<QString> ids = db_->expireRestorable(cutoff);
  for (const QString& id : ids) {
    if (files::isSafeTaskID(id)) (void)files::removeInside(store_.originalsDirectory(), id, {});
  }
  return static_cast<int>(ids.size());
}

void KVTaskArchive::deleteTask(const QString& taskID) const {
  if (db_) (void)db_->execute(QStringLiteral("DELETE FROM tasks WHERE id = ?1;"), taskID);
  if (files::isSafeTaskID(taskID)) (void)files::removeInside(store_.originalsDirectory(), taskID, {});
}

KVSafeWriteResult<void> KVTaskArchive::writeRestored(const QByteArray& data, const QUrl& destination,
                                                     mode_t newFileMode) const {
  if (auto made = KVSafeWriter::ensureParentDirectory(destination); !made) return std::unexpected(made.error());
  const QString path = QDir::cleanPath(destination.toLocalFile());
  // The restored file takes the place of what is there now, with its mode and (where permitted)
  // its owner; a file that is gone comes back with the mode its copy kept.
  const auto attributes =
      durable_file::attributesOf(path, false).value_or(durable_file::Attributes{newFileMode & 07777, std::nullopt});
  auto written = durable_file::write(steps_, data, path, durable_file::Placement::replace, attributes,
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
