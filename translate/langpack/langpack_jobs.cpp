// A job of the queue run to its end: the plan of each direction (the catalog's
// usable build, each file copied from an identical installed one or unpacked
// from its pack), the packs fetched into downloads/ over the pointer's file
// bases one after the other, the directions installed off the interface thread,
// then recorded in state.json. Transfers and installation run on worker
// threads; everything that touches the manager runs back on its thread.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <memory>
#include <set>

#include "api_transport.h"
#include "durable_file.h"
#include "langpack_downloader.h"
#include "langpack_manager.h"
#include "network_monitor.h"

namespace kelvane {

namespace {

QString jsonList(const QStringList& items) {
  QStringList quoted;
  for (const QString& item : items) quoted << QLatin1Char('"') + item + QLatin1Char('"');
  return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

bool isModelFileName(const QString& name) {
  for (const auto& [role, fileName] : modelFileNames())
    if (fileName == name) return true;
  return false;
}

}  // namespace

LangPackManager::JobError LangPackManager::JobError::noCandidate(QString text) {
  JobError error;
  error.kind = Kind::noCandidate;
  error.text = std::move(text);
  return error;
}

LangPackManager::JobError LangPackManager::JobError::download(LangPackDownloadError cause, QString packSha) {
  JobError error;
  error.kind = Kind::download;
  error.downloadError = std::move(cause);
  error.packSha = std::move(packSha);
  return error;
}

LangPackManager::JobError LangPackManager::JobError::install(LangPackInstallError cause, QString packSha) {
  JobError error;
  error.kind = Kind::install;
  error.installError = std::move(cause);
  error.packSha = std::move(packSha);
  return error;
}

LangPackManager::JobError LangPackManager::JobError::io(QString text) {
  JobError error;
  error.kind = Kind::io;
  error.text = std::move(text);
  return error;
}

LangPackManager::JobError LangPackManager::JobError::cancelled() {
  return download(LangPackDownloadError::of(LangPackDownloadError::Kind::cancelled));
}

bool LangPackManager::JobError::isCancelled() const {
  return kind == Kind::download && downloadError.kind == LangPackDownloadError::Kind::cancelled;
}

QString LangPackManager::JobError::description() const {
  switch (kind) {
    case Kind::noCandidate: return QStringLiteral("noCandidate(%1)").arg(text);
    case Kind::download: return downloadError.description();
    case Kind::install: return installError.description();
    case Kind::io: return text;
  }
  return text;
}

std::expected<std::vector<LangPackManager::DirectionPlan>, LangPackManager::JobError> LangPackManager::planDirections(
    const QString& code) const {
  if (!catalog_) return std::unexpected(JobError::noCandidate(code));
  // Installed files by their digest, found only where the store's path rules
  // place a direction.
  std::map<QString, QString> reusable;
  for (const auto& [direction, entry] : installed_) {
    const auto folder = store_->installedFolder(direction, entry);
    if (!folder) continue;
    for (const auto& file : entry.files)
      if (isModelFileName(file.name)) reusable[file.sha256] = *folder + QLatin1Char('/') + file.name;
  }
  std::vector<DirectionPlan> plans;
  for (const QString& direction : directions(code)) {
    // Revoked builds are never chosen.
    const auto build = catalog_->usableBuild(direction);
    if (!build) return std::unexpected(JobError::noCandidate(direction));
    if (const auto found = installed_.find(direction); found != installed_.end() && found->second.build == build->build)
      continue;
    DirectionPlan plan{direction, *build, {}};
    for (const auto& file : build->files) {
      const auto reuse = reusable.find(file.sha256);
      plan.files.push_back({file, reuse == reusable.end() ? std::nullopt : std::optional<QString>(reuse->second)});
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

void LangPackManager::setJobState(const QString& code, const LangPackState& state, const Job& job, bool stamp) {
  if (job.origin == Origin::upgrade) return;
  if (stamp) lastProgressPublish_ = env_.clock->now();
  if (const auto found = states_.find(code); found != states_.end() && found->second == state) return;
  states_[code] = state;
  emit statesChanged();
}

bool LangPackManager::activeJobUses(const QString& packSha, std::uint64_t exceptRun) const {
  if (!active_ || active_->run == exceptRun) return false;
  const auto found = runPacks_.find(active_->run);
  return found != runPacks_.end() && found->second.contains(packSha.toLower());
}

void LangPackManager::removePackDownloads(const QString& packSha, std::uint64_t ownRun) {
  // Two languages may share a pack: the running job's files stay, whoever
  // cleans up.
  if (readOnly_ || activeJobUses(packSha, ownRun)) return;
  store_->removePartials(packSha.toLower());
}

QCoro::Task<LangPackManager::JobOutcome> LangPackManager::runJob(QPointer<LangPackManager> self, Job job,
                                                                 KVCancelToken token, std::uint64_t run) {
  const auto planned = planDirections(job.code);
  if (!planned) {
    log(KVLogLevel::warn,
        text(QStringLiteral("desktop.langpack.jobNoCandidate"), {job.code, planned.error().description()}));
    co_return JobError::io(text(QStringLiteral("desktop.langpack.jobNoCandidateShort")));
  }
  const std::vector<DirectionPlan> plans = *planned;
  // Each pack once, in plan order; files copied from installed ones fetch
  // nothing.
  std::vector<LangPackCatalog::File> downloads;
  std::set<QString> taken;
  int64_t total = 0;
  for (const DirectionPlan& plan : plans)
    for (const FilePlan& file : plan.files) {
      if (file.reuse || !taken.insert(file.file.pack.sha256.toLower()).second) continue;
      downloads.push_back(file.file);
      total += file.file.pack.size;
    }
  for (const auto& file : downloads)
    if (!store_->downloadPath(file.pack.sha256.toLower()))
      co_return JobError::io(LangPackVerifyError::malformed(file.pack.sha256).description());
  runPacks_[run] = taken;
  // The run's packs stay known as its own until it ends, however it ends.
  struct Release {
    QPointer<LangPackManager> manager;
    std::uint64_t run;
    ~Release() {
      if (manager) manager->runPacks_.erase(run);
    }
  } release{self, run};

  const WallTime started = env_.clock->now();
  int64_t done = 0;
  for (const LangPackCatalog::File& file : downloads) {
    if (token.cancelled()) co_return JobError::cancelled();
    const QString name = file.pack.sha256.toLower();
    const QString complete = *store_->downloadPath(name);
    if (QFileInfo::exists(complete)) {
      done += file.pack.size;
      continue;
    }
    const int64_t partial = LangPackStore::fileSize(*store_->partPath(name)).value_or(0);
    setJobState(job.code, LangPackState::downloading(done + partial, total), job, true);
    const std::optional<JobError> failed = co_await downloadPackFile(self, file, job, token, done, total);
    if (!self) co_return JobError::cancelled();
    if (failed) co_return *failed;
    if (::rename(QFile::encodeName(*store_->partPath(name)).constData(), QFile::encodeName(complete).constData()) != 0)
      co_return JobError::io(durable_file::errorText(errno));
    QFile::remove(*store_->partMetaPath(name));
    done += file.pack.size;
  }
  if (token.cancelled()) co_return JobError::cancelled();
  setJobState(job.code, LangPackState::verifying(), job, true);

  // Installation goes on when the job is cancelled meanwhile: a direction is
  // either moved into place whole or not at all.
  using Installed = std::expected<std::vector<LangPackStateFile::Direction>, JobError>;
  QFuture<Installed> installing =
      QtConcurrent::run([plans, root = store_->root(), rename = env_.renameForTesting]() -> Installed {
        const LangPackStore store(root);
        // Every direction is assembled and verified before the first one is put in place, so that
        // a bad pack of one direction leaves the others as they were too.
        std::vector<StagedDirection> staged;
        const auto discard = [&](std::size_t from) {
          for (std::size_t i = from; i < staged.size(); ++i) discardStaged(staged[i]);
        };
        for (const DirectionPlan& plan : plans) {
          auto assembled = stageDirection(plan, store);
          if (!assembled) {
            discard(0);
            return std::unexpected(assembled.error());
          }
          staged.push_back(std::move(*assembled));
        }
        std::vector<LangPackStateFile::Direction> records;
        for (std::size_t i = 0; i < staged.size(); ++i) {
          auto record = placeDirection(staged[i], store, rename);
          if (!record) {
            discard(i + 1);
            return std::unexpected(record.error());
          }
          records.push_back(std::move(*record));
        }
        return records;
      });
  const Installed installed = co_await installing;
  if (!self) co_return JobError::cancelled();
  if (!installed) co_return installed.error();

  QStringList ids;
  std::vector<std::pair<QString, LangPackStateFile::Direction>> replaced;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const QString& direction = plans[i].direction;
    const LangPackStateFile::Direction& record = (*installed)[i];
    ids << direction;
    if (const auto old = installed_.find(direction); old != installed_.end() && old->second.dir != record.dir)
      replaced.emplace_back(direction, old->second);
    stateFile_.directions[direction] = record;
  }
  // A replaced build's folder goes only once state.json names its successor: until then it is the
  // folder on record, and a crash in between must not leave a recorded direction without files.
  const bool saved = saveStateFile();
  publishInstalled();
  if (saved)
    for (const auto& [direction, old] : replaced) removeDirectionFolder(direction, old);
  for (const auto& file : downloads) removePackDownloads(file.pack.sha256, run);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(env_.clock->now() - started).count();
  log(KVLogLevel::info,
      text(QStringLiteral("desktop.langpack.jobReady"), {job.code, jsonList(ids), QString::number(total / 1048576),
                                                         QString::number(std::max<int64_t>(seconds, 0))}));
  co_return std::nullopt;
}

QCoro::Task<std::optional<LangPackManager::JobError>> LangPackManager::downloadPackFile(QPointer<LangPackManager> self,
                                                                                        LangPackCatalog::File file,
                                                                                        Job job, KVCancelToken token,
                                                                                        int64_t done, int64_t total) {
  QStringList bases;
  if (pointer_ && !pointer_->fileBases.isEmpty())
    bases = pointer_->fileBases;
  else
    bases << env_.pointerUrl.resolved(QUrl(QStringLiteral("./"))).toString();
  const QString name = file.pack.sha256.toLower();
  // The next base from `from` on that gives an address the program may ask
  // (https, or http to this machine for tests) below it; -1 when none is left.
  const auto candidate = [&](qsizetype from, QUrl* url) -> qsizetype {
    for (qsizetype i = from; i < bases.size(); ++i) {
      const QUrl base(bases[i], QUrl::StrictMode);
      if (!base.isValid()) continue;
      const auto resolved = packUrl(base, file.pack.path);
      if (!resolved || !isPermittedRequestUrl(*resolved)) continue;
      *url = *resolved;
      return i;
    }
    return -1;
  };
  QUrl url;
  qsizetype position = candidate(0, &url);
  if (position < 0)
    co_return JobError::download(LangPackDownloadError::network(text(QStringLiteral("desktop.langpack.jobNoAddress"))),
                                 file.pack.sha256);

  // Each report of bytes in the partial file reaches the manager's thread,
  // where it is published at most every 0.2 s (and once the total is reached)
  // while the job is still the running one.
  const QString code = job.code;
  const auto progress = [self, code, job, done, total](int64_t bytes) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, code, job, done, total, bytes] {
          if (!self || !self->active_ || self->active_->job.code != code) return;
          const int64_t received = done + bytes;
          const WallTime now = self->env_.clock->now();
          if (now - self->lastProgressPublish_ < std::chrono::milliseconds(200) && received < total) return;
          self->lastProgressPublish_ = now;
          self->setJobState(code, LangPackState::downloading(std::min(received, total), total), job, false);
        },
        Qt::QueuedConnection);
  };
  while (true) {
    LangPackDownloadRequest request{url,
                                    *store_->partPath(name),
                                    *store_->partMetaPath(name),
                                    file.pack.size,
                                    job.origin != Origin::user,
                                    job.meteredConfirmed || !noAutoDownloadOnMetered()};
    LangPackDownloader::Settings settings;
    const bool metered = network_->metered();
    settings.networkIsMetered = [metered] { return metered; };
    auto downloader = std::make_shared<LangPackDownloader>(std::move(settings));
    const std::uint64_t waker = token.onCancel([downloader] { downloader->cancel(); });
    if (token.cancelled()) downloader->cancel();
    QFuture<std::expected<void, LangPackDownloadError>> attempt =
        QtConcurrent::run([downloader, request, progress] { return downloader->download(request, progress); });
    const std::expected<void, LangPackDownloadError> result = co_await attempt;
    token.forget(waker);
    if (!self) co_return JobError::cancelled();
    if (result) co_return std::nullopt;
    const LangPackDownloadError& error = result.error();
    if (error.kind == LangPackDownloadError::Kind::cancelled || token.cancelled()) co_return JobError::cancelled();
    const QString host = url.host().isEmpty() ? QStringLiteral("?") : url.host();
    log(KVLogLevel::warn, text(QStringLiteral("desktop.langpack.jobBaseFailed"), {host, error.description()}));
    position = candidate(position + 1, &url);
    if (position < 0) co_return JobError::download(error, file.pack.sha256);
  }
}

}  // namespace kelvane
