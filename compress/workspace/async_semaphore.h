// A counting semaphore for coroutines on one thread: a coroutine that finds no permit suspends
// without holding its thread and is resumed when a permit comes back. Each run that bounds its
// workers makes its own instance.
#pragma once

#include <QObject>

#include <coroutine>
#include <cstdint>
#include <deque>

namespace kelvane {

class AsyncSemaphore : public QObject {
  Q_OBJECT
 public:
  // `value` permits (callers pass at least 1); the semaphore belongs to the calling thread.
  explicit AsyncSemaphore(std::int64_t value, QObject* parent = nullptr);

  class Awaiter {
   public:
    explicit Awaiter(AsyncSemaphore& semaphore) : semaphore_(semaphore) {}
    // Taking a free permit and queueing behind the other waiters happen in one step on the
    // semaphore's thread, so no signal can fall in between and be lost.
    bool await_ready() noexcept { return semaphore_.tryTake(); }
    void await_suspend(std::coroutine_handle<> handle) { semaphore_.waiters_.push_back(handle); }
    void await_resume() const noexcept {}

   private:
    AsyncSemaphore& semaphore_;
  };

  // co_await wait(): returns when the caller holds one permit. On the semaphore's thread only.
  Awaiter wait() { return Awaiter(*this); }

  // Gives one permit back: to the oldest waiter when there is one (it resumes from the event loop,
  // not inside this call), else to the pool. From another thread the call is posted to the
  // semaphore's thread.
  void signal();

  std::int64_t value() const { return value_; }
  std::size_t waiterCount() const { return waiters_.size(); }

 private:
  bool tryTake();
  void signalHere();

  std::int64_t value_;
  std::deque<std::coroutine_handle<>> waiters_;
};

}  // namespace kelvane
