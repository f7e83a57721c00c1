// The job queue: requests merge into the job of their language, a user's request pushes a running
// background job aside, and the user's actions on a language (download, download now, pause,
// resume, retry, cancel, delete) with the repair of a model that fails to load. Folders are removed
// only where the store's path rules place an installed direction, never through a symbolic link,
// and a read-only manager removes nothing at all.
#include <QFile>

#include <filesystem>

#include "langpack_manager.h"
#include "language_detector.h"
#include "local_translator.h"

namespace kelvane {

namespace {

// Preference set to true when the user deletes the base language, and back to false when they ask
// for it again through download or startDownload.
constexpr const char* kBaseRemovedKey = "ai.kelvane.translate.basePackRemoved.v1";

// Merging only strengthens a job: the smaller origin value wins, which is the one jobOrder puts
// first, and a flag once true stays true. The enqueue time of the existing job is kept, so a
// repeated request does not lose its place.
void mergeInto(LangPackManager::Job& into, const LangPackManager::Job& from) {
  into.origin = std::min(into.origin, from.origin);
  into.meteredConfirmed = into.meteredConfirmed || from.meteredConfirmed;
  into.fromOverlay = into.fromOverlay || from.fromOverlay;
}

QStringList asList(const std::set<QString>& codes) { return QStringList(codes.begin(), codes.end()); }

}  // namespace

// Origin decides first and the enqueue time only breaks ties, so a later request with a smaller
// origin value still goes ahead of an older one.
bool LangPackManager::jobOrder(const Job& a, const Job& b) {
  if (a.origin != b.origin) return a.origin < b.origin;
  return a.enqueuedAt < b.enqueuedAt;
}

// Keeps at most one job per language through three cases: merge into the queued job, merge into
// the running one, or append a new one. A new job also replaces the interrupted record of its
// language.
void LangPackManager::enqueue(Job job) {
  auto queued = std::ranges::find(jobs_, job.code, &Job::code);
  if (queued != jobs_.end()) {
    mergeInto(*queued, job);
  } else if (active_ && active_->job.code == job.code) {
    // Nothing new is queued, but the merged origin counts at once: after a user's request for the
    // running language, preemptIfNeeded no longer pushes that job aside.
    mergeInto(active_->job, job);
    return;
  } else {
    interruptedJobs_.erase(job.code);
    jobs_.push_back(job);
  }
  // The job is looked up again because it may have just been appended, and the merged entry, not
  // the argument, carries the final origin.
  preemptIfNeeded(*std::ranges::find(jobs_, job.code, &Job::code));
  recomputeStates();
  pumpQueue();
}

// Acts only when a user's job meets a running job of another language that no user asked for. The
// running job goes back into the queue to be started again later.
void LangPackManager::preemptIfNeeded(const Job& job) {
  if (job.origin != Origin::user || !active_ || active_->job.origin == Origin::user || active_->job.code == job.code)
    return;
  // Copied before cancelActive, since the job is still needed for the queue after the active run
  // is cancelled.
  const Job running = active_->job;
  log(KVLogLevel::info, text(QStringLiteral("desktop.langpack.mgrPreempt"), {job.code, running.code}));
  cancelActive();
  // The check keeps the one-job-per-language rule if the language is already queued. The append
  // may invalidate references into jobs_, including the job parameter, so the parameter must not
  // be used after this line.
  if (std::ranges::find(jobs_, running.code, &Job::code) == jobs_.end()) jobs_.push_back(running);
}

// Each run gets its own number and a fresh token. The number goes along to finishJob, so two runs
// of the same language can be told apart.
void LangPackManager::startJob(const Job& job) {
  const std::uint64_t run = nextRun_++;
  active_ = Active{job, KVCancelToken(), run};
  runActive(QPointer<LangPackManager>(this), job, active_->token, run);
}

// Runs one job through the runner from the environment if one is set, otherwise through runJob.
// The parameters are taken by value because they must outlive the caller while the coroutine is
// suspended.
QCoro::Task<> LangPackManager::runActive(QPointer<LangPackManager> self, Job job, KVCancelToken token,
                                         std::uint64_t run) {
  ++runsInFlight_;
  JobOutcome outcome;
  if (const JobRunner runner = env_.runJob)
    outcome = co_await runner(self, job, token);
  else
    outcome = co_await runJob(self, job, token, run);
  // The manager can be destroyed during the wait, so members are reached only through self from
  // here on.
  if (!self) co_return;
  --self->runsInFlight_;
  self->finishJob(job, run, outcome);
}

// Accepts progress only for the language that is running, so a late report for another language is
// dropped. An unchanged state emits no signal.
void LangPackManager::publishRunningState(const QString& code, const LangPackState& value) {
  if (!active_ || active_->job.code != code) return;
  if (states_[code] == value) return;
  states_[code] = value;
  emit statesChanged();
}

// The entry goes into stateFile_ first, because the publishing, saving and state update after it
// work from the new record.
void LangPackManager::recordInstalled(const QString& direction, const LangPackStateFile::Direction& entry) {
  if (readOnly_) return;
  stateFile_.directions[direction] = entry;
  publishInstalled();
  saveStateFile();
  recomputeStates();
}

// Does nothing for English or a language that is ready. The pause and the old retry count are
// cleared before the job is queued; a pause left in place would make waitReason hold the job back
// again.
void LangPackManager::download(const QString& code, bool fromOverlay, bool meteredConfirmed) {
  if (code == QLatin1String("en") || isReady(code)) return;
  if (code == baseLanguage()) setPreference(kBaseRemovedKey, false);
  paused_.erase(code);
  resetRetry(code);
  enqueue(Job{code, Origin::user, meteredConfirmed, fromOverlay, env_.clock->now()});
  log(KVLogLevel::info, text(QStringLiteral("desktop.langpack.mgrUserDownload"),
                             {code, fromOverlay ? QStringLiteral("true") : QStringLiteral("false"),
                              meteredConfirmed ? QStringLiteral("true") : QStringLiteral("false")}));
}

// The user's call to start now, which also agrees to a metered network. A queued job is raised in
// place, and since that bypasses enqueue, the preemption has to be called here.
void LangPackManager::startDownload(const QString& code) {
  if (code == baseLanguage()) setPreference(kBaseRemovedKey, false);
  paused_.erase(code);
  if (auto queued = std::ranges::find(jobs_, code, &Job::code); queued != jobs_.end()) {
    queued->origin = Origin::user;
    queued->meteredConfirmed = true;
    preemptIfNeeded(*queued);
    pumpQueue();
    return;
  }
  download(code, false, true);
}

// The pause is recorded before the run is cancelled, so that the queue already sees it when it
// next picks a job.
void LangPackManager::pause(const QString& code) {
  paused_.insert(code);
  if (active_ && active_->job.code == code) cancelActive();
  recomputeStates();
  pumpQueue();
}

// Resuming counts as a user's request and as consent to a metered network, both for a job still in
// the queue and for a new one.
void LangPackManager::resume(const QString& code) {
  paused_.erase(code);
  if (auto queued = std::ranges::find(jobs_, code, &Job::code); queued != jobs_.end()) {
    queued->origin = Origin::user;
    queued->meteredConfirmed = true;
    pumpQueue();
    return;
  }
  enqueue(Job{code, Origin::user, true, false, env_.clock->now()});
  pumpQueue();
}

// An interrupted job is queued again with its earlier consent and overlay flags and only its
// origin raised. Without such a record a plain download starts, with no consent to a metered
// network.
void LangPackManager::retry(const QString& code) {
  resetRetry(code);
  if (auto interrupted = interruptedJobs_.find(code); interrupted != interruptedJobs_.end()) {
    Job job = interrupted->second;
    interruptedJobs_.erase(interrupted);
    job.origin = Origin::user;
    enqueue(job);
  } else if (!isReady(code)) {
    download(code, false, false);
  }
  pumpQueue();
}

// Clears the attempt count, any waiting timer and the not-found mark together, so that the next
// try starts with a full set of retries.
void LangPackManager::resetRetry(const QString& code) {
  attempts_.erase(code);
  if (auto timer = retryTimers_.find(code); timer != retryTimers_.end()) {
    timer->second.cancel();
    retryTimers_.erase(timer);
  }
  notFoundRetried_.erase(code);
}

// Removes the language from the queue, the interrupted record and the retry timers, and stops its
// run before the downloaded packs are removed.
void LangPackManager::cancel(const QString& code) {
  log(KVLogLevel::info, text(QStringLiteral("desktop.langpack.mgrCancel"), {code}));
  std::erase_if(jobs_, [&](const Job& job) { return job.code == code; });
  interruptedJobs_.erase(code);
  resetRetry(code);
  if (active_ && active_->job.code == code) cancelActive();
  removePartials(code);
  recomputeStates();
  pumpQueue();
}

// The pack names come from the catalog, so nothing is removed while no catalog is loaded.
void LangPackManager::removePartials(const QString& code) {
  if (readOnly_) return;
  for (const auto& file : packFiles(code)) removePackDownloads(file.pack.sha256);
}

void LangPackManager::removeDirectionFolder(const QString& direction, const LangPackStateFile::Direction& entry) {
  // Only a folder that the path rules place below models/, reached without a symbolic link; the
  // removal does not follow links inside it either.
  const auto folder = store_->installedFolder(direction, entry);
  if (!folder) return;
  std::error_code ignored;
  std::filesystem::remove_all(QFile::encodeName(*folder).toStdString(), ignored);
}

// A read-only manager stops before it touches jobs or preferences. Otherwise the jobs of the
// language go first, then its downloads, then its installed directions, so that no queued job
// brings it back.
void LangPackManager::deleteLanguage(const QString& code) {
  if (readOnly_) {
    log(KVLogLevel::warn, text(QStringLiteral("desktop.langpack.mgrReadOnlyDelete"), {code}));
    return;
  }
  log(KVLogLevel::info, text(QStringLiteral("desktop.langpack.mgrUserDelete"), {code}));
  if (code == baseLanguage()) setPreference(kBaseRemovedKey, true);
  std::erase_if(jobs_, [&](const Job& job) { return job.code == code; });
  interruptedJobs_.erase(code);
  if (active_ && active_->job.code == code) cancelActive();
  removePartials(code);
  bool removed = false;
  for (const QString& direction : directions(code)) {
    const auto found = stateFile_.directions.find(direction);
    if (found == stateFile_.directions.end()) continue;
    // The entry is copied because removeDirectionFolder needs it after the record has been erased.
    const LangPackStateFile::Direction entry = found->second;
    stateFile_.directions.erase(found);
    removeDirectionFolder(direction, entry);
    removed = true;
  }
  if (removed) publishInstalled();
  saveStateFile();
  recomputeStates();
  pumpQueue();
}

// Forgets one direction and removes its folder, but does not save the state file; the caller has
// to do that, as handleCorruptModel does.
void LangPackManager::dropInstalledDirection(const QString& direction) {
  if (readOnly_) return;
  const auto found = stateFile_.directions.find(direction);
  if (found == stateFile_.directions.end()) return;
  const LangPackStateFile::Direction entry = found->second;
  stateFile_.directions.erase(found);
  removeDirectionFolder(direction, entry);
  publishInstalled();
}

// Removes the damaged direction and downloads its language again once. If a model of that language
// fails again, the job is set aside as interrupted and waits for retry instead of looping through
// downloads.
void LangPackManager::handleCorruptModel(const QString& direction) {
  const auto code = languageCode(direction, asList(knownCodes()));
  if (!code) return;
  if (readOnly_) {
    log(KVLogLevel::warn, text(QStringLiteral("desktop.langpack.mgrReadOnlyRepair"), {direction}));
    return;
  }
  // The translator lets go of the damaged model before its folder goes.
  if (const auto found = stateFile_.directions.find(direction); found != stateFile_.directions.end())
    if (const auto folder = store_->installedFolder(direction, found->second)) {
      if (env_.evictModel)
        env_.evictModel(*folder);
      else
        LocalTranslator::shared().evict(*folder);
    }
  log(KVLogLevel::warn, text(QStringLiteral("desktop.langpack.mgrCorruptModel"), {direction}));
  dropInstalledDirection(direction);
  saveStateFile();
  // The repair is queued as automatic, so it keeps to the idle start and to the metered network
  // setting.
  const Job job{*code, Origin::automatic, false, false, env_.clock->now()};
  // The insert succeeds only the first time a code is added, which is what limits the automatic
  // repair to one try per language.
  if (corruptRetried_.insert(*code).second) {
    enqueue(job);
  } else {
    interruptedJobs_[*code] = job;
    const auto entry = info(*code);
    states_[*code] = LangPackState::interrupted(LangPackState::InterruptReason::corrupt, std::nullopt, 0,
                                                entry ? entry->downloadBytes : 0);
    emit statesChanged();
  }
  recomputeStates();
  pumpQueue();
}

// A read-only manager does not write the state itself, so it rereads the file to pick up changes.
// The owner of the file already has the current state in memory, hence the early return.
void LangPackManager::reloadStateIfReadOnly() {
  if (!readOnly_) return;
  const LangPackStateFile loaded = store_->loadState();
  stateFile_ = LangPackStateFile{1, loaded.catalogSerial, loaded.directions};
  publishInstalled();
  recomputeStates();
}

}  // namespace kelvane
