// A named serial queue: one worker thread that runs the jobs given to it one at a time, in the
// order they were queued ("ai.kelvane.log.io" and the other ai.kelvane.<area> queues).
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

namespace kelvane {

class SerialQueue {
 public:
  // Starts the worker thread, named after the queue (cut to the 15 characters a thread name holds).
  explicit SerialQueue(std::string name);
  // Runs the jobs still queued, then stops the worker.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& name() const { return name_; }

  // Queues `job` and returns at once. A job must not throw: an exception that escapes it ends the
  // process through std::terminate, as it would on any thread.
  void async(std::function<void()> job);

  // Runs `job` on the queue after everything queued before it and returns its value; an exception
  // it throws reaches the caller. Called from a job of this queue, it runs `job` at once instead
  // of waiting for itself.
  template <class F>
  auto sync(F job) -> std::invoke_result_t<F> {
    using T = std::invoke_result_t<F>;
    if (isCurrent()) return job();
    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    async([&] {
      try {
        if constexpr (std::is_void_v<T>) {
          job();
        } else {
          value.emplace(job());
        }
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard guard(doneLock);
      done = true;
      doneSignal.notify_one();
    });
    std::unique_lock wait(doneLock);
    doneSignal.wait(wait, [&] { return done; });
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
  }

  // True on the queue's worker thread.
  bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

 private:
  void run();

  std::string name_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace kelvane
