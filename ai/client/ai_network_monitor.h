// Whether the cloud image feature has a usable network path, and a wait for it to come back. The
// one monitor of the program follows the system through the network module's KVNetworkMonitor
// (its backend's reachability; no backend: always usable); until the first update the path counts
// as usable. Waiters sit in a map under a lock and each is resumed exactly once: by the path
// becoming usable after an outage, by its time-out or by its cancel token, whichever comes first.
// Path updates, time-outs and resumptions run on the application's thread.
#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "cancel_token.h"
#include "clock.h"

namespace kelvane {

class KVNetworkMonitor;

// What the event stream client needs of a monitor.
class AINetworkMonitoring {
 public:
  virtual ~AINetworkMonitoring() = default;
  // Starts following the system; only the first call does anything.
  virtual void start() = 0;
  virtual bool isSatisfied() const = 0;
  // Returns when the path becomes usable after an outage, when `timeout` has passed, or when
  // `token` is cancelled; with resumeIfSatisfied at once while the path is usable. Never fails.
  virtual QCoro::Task<> wait(std::optional<std::chrono::milliseconds> timeout, bool resumeIfSatisfied,
                             KVCancelToken token) = 0;
};

class AINetworkMonitor final : public AINetworkMonitoring {
 public:
  // `system` (kept by the caller) reports the path once started; none: a monitor of its own. The
  // scheduler runs the time-outs.
  explicit AINetworkMonitor(KVNetworkMonitor* system = nullptr, Scheduler& scheduler = Scheduler::system());
  ~AINetworkMonitor() override;
  // The monitor of the program, made on first use and kept to the end.
  static AINetworkMonitor& shared();

  void start() override;
  bool isSatisfied() const override;
  QCoro::Task<> wait(std::optional<std::chrono::milliseconds> timeout, bool resumeIfSatisfied,
                     KVCancelToken token) override;

  // One update of the path: only a change from unusable to usable wakes the waiters.
  void pathUpdate(bool satisfied);
  std::size_t waiterCount() const;

 private:
  struct Waiter {
    std::coroutine_handle<> handle;
    KVCancelToken token;
    std::uint64_t cancelId = 0;
    std::optional<Scheduler::TaskId> timer;
  };
  struct Suspend;
  void park(std::uint64_t key, std::coroutine_handle<> handle, std::optional<std::chrono::milliseconds> timeout,
            KVCancelToken token);
  void release(Waiter waiter);
  void resumeKey(std::uint64_t key);

  std::unique_ptr<KVNetworkMonitor> own_;
  KVNetworkMonitor* system_;
  Scheduler& scheduler_;
  mutable std::mutex lock_;
  bool satisfied_ = true;
  bool started_ = false;
  std::uint64_t nextKey_ = 1;
  std::map<std::uint64_t, Waiter> waiters_;
};

}  // namespace kelvane
