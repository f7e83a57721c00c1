/*
 * Suspends coroutines until the network path returns, a time-out passes or a token is cancelled.
 * Each wait is parked in waiters_ under its own key; pathUpdate takes out all entries at once,
 * while time-outs and cancellations go through resumeKey for one. Whichever removes the entry
 * under the lock is the one that resumes it, which is what keeps a handle from being resumed
 * twice.
 */
#include "ai_network_monitor.h"

#include <vector>

#include "network_monitor.h"

namespace kelvane {

struct AINetworkMonitor::Suspend {
  AINetworkMonitor* monitor;
  std::optional<std::chrono::milliseconds> timeout;
  bool resumeIfSatisfied;
  KVCancelToken token;

  // True skips the suspension. With resumeIfSatisfied false, a usable path does not end the wait;
  // only a later outage and recovery, the time-out or the token does.
  bool await_ready() const { return token.cancelled() || (resumeIfSatisfied && monitor->isSatisfied()); }
  void await_suspend(std::coroutine_handle<> handle) {
    std::uint64_t key;
    {
      // The lock is dropped before park, which takes it again; std::mutex is not recursive.
      std::lock_guard guard(monitor->lock_);
      key = monitor->nextKey_++;
    }
    monitor->park(key, handle, timeout, token);
  }
  void await_resume() const {}
};

AINetworkMonitor::AINetworkMonitor(KVNetworkMonitor* system, Scheduler& scheduler)
    : own_(system ? nullptr : std::make_unique<KVNetworkMonitor>()),
      system_(system ? system : own_.get()),
      scheduler_(scheduler) {}

AINetworkMonitor::~AINetworkMonitor() {
  std::map<std::uint64_t, Waiter> left;
  {
    std::lock_guard guard(lock_);
    left.swap(waiters_);
  }
  // A monitor outlives its waiters; were one left, its timer and cancel hook must not call back.
  for (auto& [key, waiter] : left) {
    waiter.token.forget(waiter.cancelId);
    if (waiter.timer) scheduler_.cancel(*waiter.timer);
  }
}

AINetworkMonitor& AINetworkMonitor::shared() {
  // Never deleted, so the destructor does not run at program exit.
  static AINetworkMonitor* monitor = new AINetworkMonitor;
  return *monitor;
}

void AINetworkMonitor::start() {
  {
    std::lock_guard guard(lock_);
    if (started_) return;
    started_ = true;
  }
  // The handler is in place before the system monitor starts, and the current state is then
  // applied by hand. The lock must be free here because pathUpdate takes it.
  system_->onChange = [this](bool satisfied, bool) { pathUpdate(satisfied); };
  system_->start();
  pathUpdate(system_->satisfied());
}

bool AINetworkMonitor::isSatisfied() const {
  std::lock_guard guard(lock_);
  return satisfied_;
}

std::size_t AINetworkMonitor::waiterCount() const {
  std::lock_guard guard(lock_);
  return waiters_.size();
}

QCoro::Task<> AINetworkMonitor::wait(std::optional<std::chrono::milliseconds> timeout, bool resumeIfSatisfied,
                                     KVCancelToken token) {
  Suspend suspend{this, timeout, resumeIfSatisfied, std::move(token)};
  co_await suspend;
}

void AINetworkMonitor::park(std::uint64_t key, std::coroutine_handle<> handle,
                            std::optional<std::chrono::milliseconds> timeout, KVCancelToken token) {
  Waiter waiter{handle, token, 0, std::nullopt};
  waiter.cancelId = token.onCancel([this, key] { resumeKey(key); });
  // A negative time-out counts as zero.
  if (timeout)
    waiter.timer =
        scheduler_.schedule(std::max(*timeout, std::chrono::milliseconds{0}), [this, key] { resumeKey(key); });
  std::lock_guard guard(lock_);
  waiters_.emplace(key, std::move(waiter));
}

void AINetworkMonitor::release(Waiter waiter) {
  waiter.token.forget(waiter.cancelId);
  if (waiter.timer) scheduler_.cancel(*waiter.timer);
  waiter.handle.resume();
}

void AINetworkMonitor::resumeKey(std::uint64_t key) {
  std::optional<Waiter> found;
  {
    std::lock_guard guard(lock_);
    const auto it = waiters_.find(key);
    // Another waker got there first; its entry is gone and there is nothing left to resume.
    if (it == waiters_.end()) return;
    found = std::move(it->second);
    waiters_.erase(it);
  }
  release(std::move(*found));
}

void AINetworkMonitor::pathUpdate(bool satisfied) {
  std::vector<Waiter> woken;
  {
    std::lock_guard guard(lock_);
    const bool was = satisfied_;
    satisfied_ = satisfied;
    // Only false to true goes on. As satisfied_ begins true, a first update of true wakes nobody.
    if (!satisfied || was) return;
    // The map is emptied before anyone is resumed, because a resumed coroutine may call wait
    // again, which needs the lock and adds a new entry.
    for (auto& [key, waiter] : waiters_) woken.push_back(std::move(waiter));
    waiters_.clear();
  }
  for (Waiter& waiter : woken) release(std::move(waiter));
}

}  // namespace kelvane
