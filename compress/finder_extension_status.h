// Whether the file-manager integration counts as enabled, answered at once from any thread: the
// registrar's own check first, else the cached cross-check against our records, refreshed in the
// background at most every 1.8 s; a cross-check that finds the scheme's default on another copy
// reconciles by itself, at most every 30 s. Also the onboarding-done flag.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "clock.h"
#include "finder_registrar.h"

namespace kelvane {

class KVFinderExtElectionCache {
 public:
  // Runs a refresh off the caller's thread.
  using Submit = std::function<void(std::function<void()>)>;
  static constexpr std::chrono::milliseconds kMaxAge{1800};
  static constexpr std::chrono::seconds kHealInterval{30};

  KVFinderExtElectionCache(KVFinderSyncRegistrar& registrar, const Clock& clock, Submit submit);
  // Over the shared registrar, refreshing on the global thread pool.
  static KVFinderExtElectionCache& shared();

  // The stored answer; starts a refresh when it is 1.8 s old or older and none runs.
  bool isEnabled();
  // Cross-checks our records and stores the answer.
  void refresh();

 private:
  KVFinderSyncRegistrar& registrar_;
  const Clock& clock_;
  Submit submit_;
  std::mutex lock_;
  bool lastValue_ = false;
  std::optional<WallTime> lastCheck_;
  bool refreshing_ = false;
  std::optional<WallTime> lastHeal_;
};

struct KVFinderExtensionStatus {
  std::function<bool()> isEnabled;
  std::function<bool()> hasExtension;
  static KVFinderExtensionStatus live(KVFinderSyncRegistrar& registrar = KVFinderSyncRegistrar::shared(),
                                      KVFinderExtElectionCache& cache = KVFinderExtElectionCache::shared());
};

struct KVOnboardingState {
  static constexpr char kDoneKey[] = "ai.kelvane.onboardingDone.v1";
  std::function<bool()> isDone;
  std::function<void()> markDone;
  static KVOnboardingState live();
};

}  // namespace kelvane
