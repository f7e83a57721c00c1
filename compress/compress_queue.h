// The shared pool on which engine work runs, the bridge from coroutines to it, and how many files
// one run compresses at a time.
#pragma once

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <chrono>
#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

namespace kelvane {

// The process-wide "ai.kelvane.compress" pool, created once on first use.
QThreadPool& compressQueue();

// Ends a pool's work before the program exits: work not started yet is dropped, running work is
// given `wait` to finish. False when some is still running then.
bool finishPoolWork(QThreadPool& pool, std::chrono::milliseconds wait);

namespace detail {
template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
};
template <>
struct Outcome<void> {
  std::exception_ptr error;
};
}  // namespace detail

// Suspends the awaiting coroutine while `work` runs on the compression pool, then resumes it on
// its own thread (through that thread's event loop) with the outcome.
template <class T, class F>
class CompressQueueAwaiter {
 public:
  explicit CompressQueueAwaiter(F work) : work_(std::move(work)) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    // A receiver in the awaiting thread: the resume is queued to it.
    auto* receiver = new QObject();
    QThreadPool& pool = compressQueue();
    pool.start([this, handle, receiver]() mutable {
      try {
        if constexpr (std::is_void_v<T>) {
          work_();
        } else {
          outcome_.value.emplace(work_());
        }
      } catch (...) {
        outcome_.error = std::current_exception();
      }
      QMetaObject::invokeMethod(
          receiver,
          [handle, receiver]() {
            receiver->deleteLater();
            handle.resume();
          },
          Qt::QueuedConnection);
    });
  }
  T await_resume() {
    if (outcome_.error) std::rethrow_exception(outcome_.error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome_.value);
  }

 private:
  F work_;
  detail::Outcome<T> outcome_;
};

// Runs `work` on the compression pool and resumes the awaiting coroutine with its value. An
// exception thrown by `work` is rethrown to the awaiting coroutine; functions that report failure
// as a value (std::expected, std::optional) hand it back unchanged.
template <class F>
auto runOnCompressQueue(F work) -> QCoro::Task<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<T>) {
    co_await CompressQueueAwaiter<T, F>(std::move(work));
  } else {
    co_return co_await CompressQueueAwaiter<T, F>(std::move(work));
  }
}

// What the worker count is computed from.
struct MachineProbe {
  std::optional<int> physicalCores;  // none when it cannot be read
  int activeProcessors = 1;
  std::uint64_t memoryBytes = 0;

  // Reads this machine: physical cores from the CPU topology, online processors, physical memory.
  static MachineProbe live();
};

// cores less 1 (less 2 from 8 cores up), capped by memory (2 up to 4 GiB, else one per 2 GiB),
// at least 1.
int computeWorkerCount(const MachineProbe& probe);

// The count for this machine, computed once per process.
int compressWorkerCount();

}  // namespace kelvane
