// A Scheduler for code that runs on serial queues and worker threads, which have no event loop:
// one timer thread of its own runs each task when it falls due. Tasks should only hand work on
// (to a queue) and return, since they share the one thread.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "clock.h"

namespace kelvane {

class BackgroundScheduler final : public Scheduler {
 public:
  BackgroundScheduler();
  // Drops the tasks still waiting and stops the thread.
  ~BackgroundScheduler() override;

  TaskId schedule(std::chrono::milliseconds delay, std::function<void()> work) override;
  // Once it returns the task neither runs nor is running (a task that is running is waited for).
  void cancel(TaskId id) override;

  // The program's one instance, created on first use.
  static BackgroundScheduler& shared();

 private:
  void run();

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  TaskId running_ = 0;
  bool stopping_ = false;
  TaskId nextId_ = 1;
  std::map<std::pair<std::chrono::steady_clock::time_point, TaskId>, std::function<void()>> tasks_;
  std::thread worker_;
};

}  // namespace kelvane
