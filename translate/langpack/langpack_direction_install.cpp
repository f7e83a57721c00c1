// One planned direction made into an installed model folder: assembled under
// staging/ from copies of identical installed files or from its verified packs,
// with a build manifest, then put in place under models/ in one step. An
// earlier folder of the same build token is swapped out by an exchange of the
// two names and only then deleted, so that a failed move leaves it as it was
// and state.json never names a folder that is gone.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "durable_file.h"
#include "l10n.h"
#include "langpack_installer.h"
#include "langpack_manager.h"

namespace kelvane {

namespace {

QString installText(const char* key, const QStringList& arguments) {
  return l10n::localizedString(QString::fromLatin1(key), arguments);
}

void removeTree(const QString& path) {
  // remove_all takes a symbolic link away without following it.
  std::error_code ignored;
  std::filesystem::remove_all(QFile::encodeName(path).toStdString(), ignored);
}

QString isoSeconds(const QDateTime& moment) {
  return moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

void writeManifest(const QString& path, const LangPackManager::DirectionPlan& plan, const QDateTime& now) {
  QJsonArray files;
  for (const auto& file : plan.build.files)
    files.append(QJsonObject{{QStringLiteral("role"), file.role},
                             {QStringLiteral("upstream_name"), file.upstreamName.value_or(QString())},
                             {QStringLiteral("sha256"), file.sha256},
                             {QStringLiteral("size"), qint64(file.size)}});
  // QJsonObject keeps its keys sorted.
  const QJsonObject manifest{{QStringLiteral("direction"), plan.direction},
                             {QStringLiteral("build"), plan.build.build},
                             {QStringLiteral("upstream_version"), plan.build.upstreamVersion.value_or(QString())},
                             {QStringLiteral("files"), files},
                             {QStringLiteral("installed_at"), isoSeconds(now)}};
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) return;
  out.write(QJsonDocument(manifest).toJson(QJsonDocument::Indented));
  out.commit();
}

int systemRename(const QString& from, const QString& to, unsigned flags) {
  if (::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(), flags) ==
      0)
    return 0;
  return errno;
}

using JobError = LangPackManager::JobError;
using RenameFunction = LangPackManager::RenameFunction;

// The files and the manifest, into the staging folder.
std::expected<LangPackStateFile::Direction, JobError> assemble(const LangPackManager::DirectionPlan& plan,
                                                               const LangPackStore& store, const QString& staging,
                                                               const QString& token) {
  LangPackStateFile::Direction record;
  record.build = plan.build.build;
  record.dir = QStringLiteral("models/") + plan.direction + QLatin1Char('/') + token;
  for (const LangPackManager::FilePlan& file : plan.files) {
    const QString packSha = file.file.pack.sha256;
    // Installed names come from the role table only.
    const auto named = modelFileNames().find(file.file.role);
    if (named == modelFileNames().end())
      return std::unexpected(JobError::io(installText("desktop.langpack.jobUnknownRole", {file.file.role})));
    const QString target = staging + QLatin1Char('/') + named->second;
    const QString rawSha = file.file.sha256.toLower();
    if (file.reuse && QFileInfo::exists(*file.reuse)) {
      QFile source(*file.reuse);
      if (!source.copy(target))
        return std::unexpected(JobError::io(installText("desktop.langpack.jobReuseFailed", {source.errorString()})));
      const auto digest = sha256Hex(target);
      if (!digest || *digest != rawSha)
        return std::unexpected(
            JobError::install(LangPackInstallError::of(LangPackInstallError::Kind::rawHashMismatch), packSha));
    } else {
      const auto source = store.downloadPath(packSha.toLower());
      if (!source)
        return std::unexpected(
            JobError::install(LangPackInstallError::of(LangPackInstallError::Kind::packHashMismatch), packSha));
      const auto digest = sha256Hex(*source);
      if (!digest) return std::unexpected(JobError::install(digest.error(), packSha));
      if (*digest != packSha.toLower())
        return std::unexpected(
            JobError::install(LangPackInstallError::of(LangPackInstallError::Kind::packHashMismatch), packSha));
      if (auto unpacked = gunzipVerify(*source, target, file.file.sha256, file.file.size); !unpacked)
        return std::unexpected(JobError::install(unpacked.error(), packSha));
    }
    record.files.push_back({file.file.role, named->second, file.file.size, rawSha});
    record.diskSize += file.file.size;
  }
  writeManifest(staging + QStringLiteral("/build.json"), plan, QDateTime::currentDateTimeUtc());
  return record;
}

// The staged folder moved into models/.
std::expected<void, JobError> place(const LangPackManager::StagedDirection& staged, const LangPackStore& store,
                                    const RenameFunction& rename) {
  const QString parent = store.modelsFolder() + QLatin1Char('/') + staged.direction;
  const QString target = store.root() + QLatin1Char('/') + staged.record.dir;
  if (!QDir().mkpath(parent))
    return std::unexpected(
        JobError::io(installText("desktop.langpack.jobPlaceFailed", {durable_file::errorText(EIO)})));
  struct stat existing {};
  int error = 0;
  if (::lstat(QFile::encodeName(target).constData(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
    // The new folder takes the old one's name in one step; the old one, now
    // under the staging name, goes afterwards.
    error = rename(staged.staging, target, RENAME_EXCHANGE);
    if (error == 0) removeTree(staged.staging);
  } else {
    // Anything else in the way (a file, a link) is no installed direction.
    if (::lstat(QFile::encodeName(target).constData(), &existing) == 0) removeTree(target);
    error = rename(staged.staging, target, RENAME_NOREPLACE);
  }
  if (error != 0)
    return std::unexpected(
        JobError::io(installText("desktop.langpack.jobPlaceFailed", {durable_file::errorText(error)})));
  return {};
}

}  // namespace

std::expected<LangPackManager::StagedDirection, LangPackManager::JobError> LangPackManager::stageDirection(
    const DirectionPlan& plan, const LangPackStore& store) {
  if (!isSafeDirectionId(plan.direction))
    return std::unexpected(JobError::io(installText("desktop.langpack.jobBadDirection", {plan.direction})));
  const QString token = buildFolderToken(plan.build.build);
  StagedDirection staged;
  staged.direction = plan.direction;
  staged.staging =
      store.stagingFolder() + QLatin1Char('/') + plan.direction + QLatin1Char('-') + token + QStringLiteral(".tmp");
  removeTree(staged.staging);
  if (!QDir().mkpath(staged.staging))
    return std::unexpected(
        JobError::io(installText("desktop.langpack.jobStagingFailed", {durable_file::errorText(errno ? errno : EIO)})));
  // Whatever stops the assembly, nothing half-made stays behind.
  auto record = assemble(plan, store, staged.staging, token);
  if (!record) {
    removeTree(staged.staging);
    return std::unexpected(record.error());
  }
  staged.record = std::move(*record);
  return staged;
}

std::expected<LangPackStateFile::Direction, LangPackManager::JobError> LangPackManager::placeDirection(
    const StagedDirection& staged, const LangPackStore& store, const RenameFunction& renameOverride) {
  const RenameFunction& rename = renameOverride ? renameOverride : RenameFunction(systemRename);
  if (auto placed = place(staged, store, rename); !placed) {
    discardStaged(staged);
    return std::unexpected(placed.error());
  }
  LangPackStateFile::Direction record = staged.record;
  QDateTime now = QDateTime::currentDateTimeUtc();
  now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
  record.installedAt = now;
  return record;
}

void LangPackManager::discardStaged(const StagedDirection& staged) { removeTree(staged.staging); }

std::expected<LangPackStateFile::Direction, LangPackManager::JobError> LangPackManager::installDirection(
    const DirectionPlan& plan, const LangPackStore& store, const RenameFunction& rename) {
  auto staged = stageDirection(plan, store);
  if (!staged) return std::unexpected(staged.error());
  return placeDirection(*staged, store, rename);
}

}  // namespace kelvane
