// Time as the program reads it: a Clock tells the current wall-clock time and a Scheduler runs work
// after a delay. Code takes both by reference so that tests can drive retries, debounces,
// time-outs and day changes in virtual time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace kelvane {

using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime now() const = 0;

  // The system's clock.
  static const Clock& system();
  // The system's clock as time passes: the wall-clock time at its first use, from then on moved by
  // the machine's steady clock only, so that the wall clock being set or stepped never moves it.
  // For measuring how long something lasts.
  static const Clock& steady();
};

class Scheduler {
 public:
  using TaskId = std::uint64_t;
  virtual ~Scheduler() = default;

  // Runs `work` once, `delay` from now. On the system scheduler it runs on the calling thread's
  // event loop (the thread must run one); the id cancels it until it has run.
  virtual TaskId schedule(std::chrono::milliseconds delay, std::function<void()> work) = 0;
  // Forgets a task that has not run yet; an unknown or finished id is ignored.
  virtual void cancel(TaskId id) = 0;

  // The scheduler over the system's clock and Qt's timers.
  static Scheduler& system();
};

// A clock that stands still until told to move, and a scheduler that runs its tasks when the
// clock passes their time. Safe to use from several threads; tasks run on the thread that
// advances the clock.
class VirtualClock final : public Clock, public Scheduler {
 public:
  explicit VirtualClock(WallTime start);

  WallTime now() const override;
  TaskId schedule(std::chrono::milliseconds delay, std::function<void()> work) override;
  void cancel(TaskId id) override;

  // Moves the clock forward by `step`, running every task that falls due on the way in the order
  // of their times (equal times in the order they were scheduled), with the clock set to each
  // task's time while it runs. Tasks scheduled by a task run too when they fall inside the step.
  void advance(std::chrono::milliseconds step);
  // Sets the clock to `time` without running anything (also backwards, as a user may set it).
  void set(WallTime time);
  // Tasks still waiting.
  std::size_t pendingCount() const;

 private:
  mutable std::mutex lock_;
  WallTime now_;
  TaskId nextId_ = 1;
  // Ordered by due time, then by id: the order of scheduling.
  std::map<std::pair<WallTime, TaskId>, std::function<void()>> tasks_;
};

}  // namespace kelvane
