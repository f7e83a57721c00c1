// The published per-language states, derived again from the manager's bookkeeping after every
// change, and the base-pack rule: the base language shows as waiting before the idle check and is
// fetched on its own after it, unless the user removed it.
#include "langpack_manager.h"

namespace kelvane {

namespace {

constexpr const char* kBaseRemovedKey = "ai.kelvane.translate.basePackRemoved.v1";

}  // namespace

// The new map is built from scratch and swapped in only at the end, so state(code) still answers
// with the previous state while the loop runs. Two branches depend on that to carry a state over.
void LangPackManager::recomputeStates() {
  using Kind = LangPackState::Kind;
  const QString base = baseLanguage();
  std::set<QString> codes = installedCodes();
  for (const LangPackInfo& entry : packInfos()) codes.insert(entry.code);
  for (const Job& job : jobs_) codes.insert(job.code);
  for (const auto& [code, job] : interruptedJobs_) codes.insert(code);
  if (active_) codes.insert(active_->job.code);
  codes.insert(base);
  const bool baseRemoved = preference(kBaseRemovedKey, false);

  // The branches below go by precedence, and the first match wins: a paused language that also has
  // a queued job shows the job's wait reason, not userPaused.
  std::map<QString, LangPackState> next;
  for (const QString& code : codes) {
    if (code == QLatin1String("en")) continue;
    const LangPackState current = state(code);
    const auto entry = info(code);
    const int64_t total = entry ? entry->downloadBytes : 0;
    const bool running = active_ && active_->job.code == code;
    // During an upgrade the installed pack stays usable, so the language remains ready instead of
    // showing a download.
    if (isReady(code) && (!running || active_->job.origin == Origin::upgrade)) {
      next[code] = LangPackState::ready(diskBytes(code));
    } else if (running) {
      // Progress already shown is kept; a job that has just started gets a fresh downloading
      // state.
      next[code] = current.kind == Kind::downloading || current.kind == Kind::verifying
                       ? current
                       : LangPackState::downloading(downloadedBytes(code), total);
    } else if (current.kind == Kind::interrupted && interruptedJobs_.contains(code)) {
      // The reason and retry time set by finishJob are kept until scheduleRetry takes the job out
      // of interruptedJobs_.
      next[code] = current;
    } else if (const auto queued = std::ranges::find(jobs_, code, &Job::code); queued != jobs_.end()) {
      int64_t needed = 0;
      const auto reason = waitReason(*queued, &needed);
      next[code] = LangPackState::waiting(reason.value_or(LangPackState::WaitReason::queued), downloadedBytes(code),
                                          total, needed);
    } else if (paused_.contains(code)) {
      next[code] = LangPackState::waiting(LangPackState::WaitReason::userPaused, downloadedBytes(code), total);
    } else if (code == base && !idleStarted_ && !baseRemoved) {
      next[code] = LangPackState::waiting(LangPackState::WaitReason::pendingStart, downloadedBytes(code), total);
    } else {
      next[code] = LangPackState::notInstalled();
    }
  }
  // Listeners hear only of real changes, so calling this again with nothing new is silent.
  if (next != states_) {
    states_ = std::move(next);
    emit statesChanged();
  }
  const bool baseReady = isBaseReady();
  if (baseReady != lastBaseReady_) {
    // Stored before the callback, so a nested call does not report the same change twice.
    lastBaseReady_ = baseReady;
    log(KVLogLevel::info, text(QStringLiteral("desktop.langpack.mgrBaseReady"),
                               {base, baseReady ? QStringLiteral("true") : QStringLiteral("false")}));
    if (onBaseReadinessChange) onBaseReadinessChange();
  }
}
}  // namespace kelvane
