// `co_await afterDelay(scheduler, delay)`: a coroutine resumes on the scheduler once the delay has
// passed (on a virtual clock, when the test moves it that far).
#pragma once

#include <chrono>
#include <coroutine>

#include "clock.h"

namespace kelvane {

struct SchedulerDelay {
  Scheduler* scheduler;
  std::chrono::milliseconds delay;
  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<> waiting) const {
    scheduler->schedule(delay, [waiting] { waiting.resume(); });
  }
  void await_resume() const {}
};

inline SchedulerDelay afterDelay(Scheduler& scheduler, std::chrono::milliseconds delay) {
  return SchedulerDelay{&scheduler, delay};
}

}  // namespace kelvane
