// The installed builds brought in line with the catalog, after each refresh:
// revoked builds are removed and their languages queued for another build,
// fully installed languages whose usable build changed are upgraded in the
// background, and the base language is fetched on its own unless the user
// removed it. A revoked build is never the one chosen again.
#include "langpack_manager.h"
#include "language_detector.h"

namespace kelvane {

namespace {

constexpr const char* kBaseRemovedKey = "ai.kelvane.translate.basePackRemoved.v1";

}  // namespace

void LangPackManager::reconcileBuilds() {
  if (!started_ || readOnly_ || !catalog_) return;
  const auto now = env_.clock->now();

  const QStringList revokedList = catalog_->revokedBuilds.value_or(QStringList());
  const std::set<QString> revoked(revokedList.begin(), revokedList.end());
  bool removedAny = false;
  QStringList known;
  for (const QString& code : knownCodes()) known << code;
  const auto installed = installed_;
  // Every revoked direction goes before any job is queued: a job started by the first enqueue
  // would otherwise plan to copy files out of a revoked folder that this loop deletes next.
  QStringList reinstall;
  for (const auto& [direction, entry] : installed) {
    if (!revoked.contains(entry.build)) continue;
    log(KVLogLevel::warn, text(QStringLiteral("desktop.langpack.mgrRevoked"), {entry.build}));
    dropInstalledDirection(direction);
    if (const auto code = languageCode(direction, known); code && !reinstall.contains(*code)) reinstall << *code;
    removedAny = true;
  }
  if (removedAny) saveStateFile();
  for (const QString& code : reinstall) enqueue(Job{code, Origin::automatic, false, false, now});

  for (const auto& language : catalog_->languages) {
    const QString& code = language.code;
    if (code == QLatin1String("en")) continue;
    // Only a language installed whole is upgraded; one installed in part is
    // completed by a download.
    if (!isReady(code)) continue;
    bool needsUpgrade = false;
    for (const QString& direction : language.directions) {
      const auto build = catalog_->usableBuild(direction);
      if (!build) continue;
      const auto found = installed_.find(direction);
      if (found == installed_.end() || found->second.build != build->build) {
        needsUpgrade = true;
        break;
      }
    }
    const bool queued = std::ranges::find(jobs_, code, &Job::code) != jobs_.end();
    const bool running = active_ && active_->job.code == code;
    if (!needsUpgrade || queued || running) continue;
    log(KVLogLevel::info, text(QStringLiteral("desktop.langpack.mgrUpgrade"), {code}));
    enqueue(Job{code, Origin::upgrade, false, false, now});
  }

  const QString base = baseLanguage();
  const bool running = active_ && active_->job.code == base;
  const bool queued = std::ranges::find(jobs_, base, &Job::code) != jobs_.end();
  if (!isReady(base) && !preference(kBaseRemovedKey, false) && !paused_.contains(base) && !queued && !running &&
      !interruptedJobs_.contains(base)) {
    log(KVLogLevel::info, text(QStringLiteral("desktop.langpack.mgrBaseQueued"), {base}));
    enqueue(Job{base, Origin::automatic, false, false, now});
  }
  recomputeStates();
}

}  // namespace kelvane
