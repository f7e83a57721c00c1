// What asynchronous flows share: a cancel token that a flow checks after every await, and a pause on
// the injectable Scheduler that a cancel cuts short. A cancelled pause resumes its flow at once
// (inside cancel()), so a flow never waits on a timer that nobody will run.
#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "clock.h"

namespace kelvane {

class KVCancelToken {
 public:
  KVCancelToken();
  bool cancelled() const { return state_->cancelled; }
  // Marks the token and wakes every pause waiting on it. Later calls do nothing.
  void cancel() const;

  // A pause registers what wakes it; the id removes it again.
  std::uint64_t onCancel(std::function<void()> wake) const;
  void forget(std::uint64_t id) const;

 private:
  struct State {
    bool cancelled = false;
    std::uint64_t next = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> wakers;
  };
  std::shared_ptr<State> state_;
};

// `co_await pause(scheduler, delay, token)`: resumes after `delay` on the scheduler, or at once when
// the token is (or becomes) cancelled. The caller checks the token afterwards.
class KVPause {
 public:
  KVPause(Scheduler& scheduler, std::chrono::milliseconds delay, KVCancelToken token)
      : scheduler_(scheduler), delay_(delay), token_(std::move(token)) {}
  bool await_ready() const { return token_.cancelled(); }
  void await_suspend(std::coroutine_handle<> waiting);
  void await_resume() const {}

 private:
  Scheduler& scheduler_;
  std::chrono::milliseconds delay_;
  KVCancelToken token_;
};

inline KVPause pause(Scheduler& scheduler, std::chrono::milliseconds delay, KVCancelToken token) {
  return KVPause(scheduler, delay, std::move(token));
}

}  // namespace kelvane
