/*
 * Gives the cached enabled answer at once and renews it through submit_, so a caller of the cache
 * does not wait for the registrar's records. lock_ guards the answer, the times and refreshing_,
 * and is released while the registrar is queried or reconciled. The status and onboarding structs
 * wrap such answers in functions.
 */
#include "finder_extension_status.h"

#include <QThreadPool>

#include "log.h"
#include "preferences.h"

namespace kelvane {

KVFinderExtElectionCache::KVFinderExtElectionCache(KVFinderSyncRegistrar& registrar, const Clock& clock, Submit submit)
    : registrar_(registrar), clock_(clock), submit_(std::move(submit)) {}

KVFinderExtElectionCache& KVFinderExtElectionCache::shared() {
  static KVFinderExtElectionCache cache(
      KVFinderSyncRegistrar::shared(), Clock::system(),
      [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); });
  return cache;
}

bool KVFinderExtElectionCache::isEnabled() {
  std::unique_lock guard(lock_);
  const bool value = lastValue_;
  if (!refreshing_ && (!lastCheck_ || clock_.now() - *lastCheck_ >= kMaxAge)) {
    // Set under the lock so that a second caller does not start another refresh. The lock is
    // released before submit_, since a Submit that ran the work at once would block on it in
    // refresh.
    refreshing_ = true;
    guard.unlock();
    submit_([this] { refresh(); });
  }
  return value;
}

void KVFinderExtElectionCache::refresh() {
  bool value = false;
  if (registrar_.hasBundledExtension()) {
    const auto own = registrar_.ownCopy();
    const auto records = registrar_.listRecords();
    bool ownElected = false;
    bool anyElected = false;
    for (const auto& record : records) {
      anyElected = anyElected || record.elected;
      ownElected = ownElected || (record.elected && record.path == own.program);
    }
    if (ownElected) {
      value = true;
    } else if (anyElected) {
      std::unique_lock guard(lock_);
      if (!lastHeal_ || clock_.now() - *lastHeal_ >= kHealInterval) {
        // Noted before reconciling, so an unsuccessful attempt also waits out the interval; until
        // then the answer stays false.
        lastHeal_ = clock_.now();
        guard.unlock();
        appLog(KVLogLevel::info, QStringLiteral("交叉校验发现默认处理程序落在幽灵记录上，触发实时自愈迁移"),
               QStringLiteral("finder"));
        value = registrar_.reconcile(false);
      }
    }
  }
  std::lock_guard guard(lock_);
  lastValue_ = value;
  lastCheck_ = clock_.now();
  refreshing_ = false;
}

KVFinderExtensionStatus KVFinderExtensionStatus::live(KVFinderSyncRegistrar& registrar,
                                                      KVFinderExtElectionCache& cache) {
  // The cache is neither read nor refreshed while the registrar itself says yes. Both references
  // must outlive the returned functions.
  return KVFinderExtensionStatus{[&registrar, &cache] { return registrar.isExtensionEnabled() || cache.isEnabled(); },
                                 [&registrar] { return registrar.hasBundledExtension(); }};
}

KVOnboardingState KVOnboardingState::live() {
  return KVOnboardingState{[] { return Preferences::standard().boolean(QLatin1String(kDoneKey)).value_or(false); },
                           [] { Preferences::standard().setBoolean(QLatin1String(kDoneKey), true); }};
}

}  // namespace kelvane
