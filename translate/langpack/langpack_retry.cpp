// The end of every job and what follows it: success forgets the language's
// failures and tells the listeners; a cancellation counts nothing; a first
// 403/404 of a language refreshes the catalog and tries again at once, as does
// a first verification failure of a pack (whose files are deleted every time);
// every other failure is counted and retried after 60, 300 and 1800 seconds, a
// user's job giving up after its third retry and a background job going on
// every 1800 seconds.
#include "langpack_manager.h"

namespace kelvane {

namespace {

QString reasonName(LangPackState::InterruptReason reason) {
  using Reason = LangPackState::InterruptReason;
  switch (reason) {
    case Reason::network: return QStringLiteral("network");
    case Reason::server: return QStringLiteral("server");
    case Reason::checksum: return QStringLiteral("checksum");
    case Reason::corrupt: return QStringLiteral("corrupt");
    case Reason::notFound: return QStringLiteral("notFound");
    case Reason::io: return QStringLiteral("io");
  }
  return {};
}

// A pack that is not the catalog's: deleted and fetched again.
bool isChecksumFailure(const LangPackManager::JobError& error) {
  using Kind = LangPackManager::JobError::Kind;
  using Install = LangPackInstallError::Kind;
  if (error.kind == Kind::install)
    return error.installError.kind == Install::packHashMismatch ||
           error.installError.kind == Install::rawHashMismatch || error.installError.kind == Install::sizeMismatch;
  return error.kind == Kind::download && error.downloadError.kind == LangPackDownloadError::Kind::sizeMismatch;
}

LangPackState::InterruptReason countedReason(const LangPackManager::JobError& error) {
  using Kind = LangPackManager::JobError::Kind;
  using Reason = LangPackState::InterruptReason;
  if (error.kind != Kind::download) return Reason::io;
  switch (error.downloadError.kind) {
    case LangPackDownloadError::Kind::server: return Reason::server;
    case LangPackDownloadError::Kind::notFound: return Reason::notFound;
    case LangPackDownloadError::Kind::io: return Reason::io;
    case LangPackDownloadError::Kind::sizeMismatch: return Reason::checksum;
    default: return Reason::network;
  }
}

}  // namespace

void LangPackManager::finishJob(const Job& job, std::uint64_t run, const JobOutcome& outcome) {
  // A job cancelled for pre-emption, pause or offline mode ends after its
  // successor started.
  if (!active_ || active_->run != run) return;
  active_.reset();
  const QString& code = job.code;
  if (!outcome) {
    resetRetry(code);
    checksumRetried_.clear();
    recomputeStates();
    if (job.origin != Origin::upgrade) emit readyEvent(code, job.fromOverlay);
    pumpQueue();
    return;
  }
  const JobError& error = *outcome;
  if (error.isCancelled()) {
    recomputeStates();
    pumpQueue();
    return;
  }
  if (error.kind == JobError::Kind::download && error.downloadError.kind == LangPackDownloadError::Kind::notFound &&
      notFoundRetried_.insert(code).second) {
    log(KVLogLevel::warn, text(QStringLiteral("desktop.langpack.jobNotFoundRetry"), {code}));
    jobs_.push_back(job);
    refreshAfterNotFound(QPointer<LangPackManager>(this));
    return;
  }
  if (isChecksumFailure(error)) {
    removePackDownloads(error.packSha);
    if (checksumRetried_.insert(error.packSha.toLower()).second) {
      log(KVLogLevel::warn, text(QStringLiteral("desktop.langpack.jobChecksumRetry"), {code}));
      jobs_.push_back(job);
      pumpQueue();
      return;
    }
  }
  const LangPackState::InterruptReason reason =
      isChecksumFailure(error) ? LangPackState::InterruptReason::checksum : countedReason(error);
  const int failures = ++attempts_[code];
  std::optional<std::chrono::seconds> delay;
  if (failures <= 3)
    delay = std::chrono::seconds(failures == 1 ? 60 : failures == 2 ? 300 : 1800);
  else if (job.origin != Origin::user)
    delay = std::chrono::seconds(1800);
  interruptedJobs_[code] = job;
  if (job.origin != Origin::upgrade) {
    const auto entry = info(code);
    const std::optional<WallTime> retryAt =
        delay ? std::optional<WallTime>(env_.clock->now() + *delay) : std::optional<WallTime>();
    states_[code] =
        LangPackState::interrupted(reason, retryAt, downloadedBytes(code), entry ? entry->downloadBytes : 0);
    emit statesChanged();
  }
  const QString next = delay ? text(QStringLiteral("desktop.langpack.jobRetryIn"), {QString::number(delay->count())})
                             : text(QStringLiteral("desktop.langpack.jobNoMoreRetries"));
  log(KVLogLevel::warn, text(QStringLiteral("desktop.langpack.jobInterrupted"),
                             {code, reasonName(reason), QString::number(failures), next}));
  if (delay) {
    if (auto timer = retryTimers_.find(code); timer != retryTimers_.end()) timer->second.cancel();
    const KVCancelToken timer;
    retryTimers_.insert_or_assign(code, timer);
    scheduleRetry(QPointer<LangPackManager>(this), code, *delay, timer);
  }
  recomputeStates();
  pumpQueue();
}

QCoro::Task<> LangPackManager::scheduleRetry(QPointer<LangPackManager> self, QString code, std::chrono::seconds delay,
                                             KVCancelToken token) {
  Scheduler& scheduler = *env_.scheduler;
  co_await kelvane::pause(scheduler, delay, token);
  if (token.cancelled() || !self) co_return;
  const auto found = self->interruptedJobs_.find(code);
  if (found == self->interruptedJobs_.end()) co_return;
  const Job job = found->second;
  self->interruptedJobs_.erase(found);
  self->jobs_.push_back(job);
  self->pumpQueue();
}

QCoro::Task<> LangPackManager::refreshAfterNotFound(QPointer<LangPackManager> self) {
  co_await performCatalogRefresh();
  if (!self) co_return;
  self->reconcileBuilds();
  self->pumpQueue();
}

}  // namespace kelvane
