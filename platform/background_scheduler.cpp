/*
 * Runs delayed tasks one at a time on a single worker thread. Callers add to or erase from a map
 * ordered by due time, under one mutex; the worker sleeps until the first entry is due and runs it
 * with the mutex released. running_ names the task in progress, so that cancel() can wait for it.
 */
#include "background_scheduler.h"

#include <pthread.h>

namespace kelvane {

BackgroundScheduler::BackgroundScheduler() {
  worker_ = std::thread([this] { run(); });
  pthread_setname_np(worker_.native_handle(), "kelvane-timers");
}

BackgroundScheduler::~BackgroundScheduler() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    tasks_.clear();
  }
  wake_.notify_one();
  worker_.join();
}

BackgroundScheduler& BackgroundScheduler::shared() {
  static BackgroundScheduler scheduler;
  return scheduler;
}

Scheduler::TaskId BackgroundScheduler::schedule(std::chrono::milliseconds delay, std::function<void()> work) {
  TaskId id = 0;
  {
    std::lock_guard guard(lock_);
    id = nextId_++;
    // A negative delay counts as 0. The id in the key keeps tasks with equal due times apart, the
    // earlier scheduled first.
    const auto due = std::chrono::steady_clock::now() + std::max(delay, std::chrono::milliseconds(0));
    tasks_.emplace(std::make_pair(due, id), std::move(work));
  }
  wake_.notify_one();
  return id;
}

void BackgroundScheduler::cancel(TaskId id) {
  std::unique_lock guard(lock_);
  for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
    if (it->first.second == id) {
      tasks_.erase(it);
      return;
    }
  }
  // Running right now: wait for it, so that nothing of it runs once cancel() has returned (unless
  // the task cancels itself).
  if (std::this_thread::get_id() == worker_.get_id()) return;
  // Ids start at 1 and running_ is 0 between tasks, so an unknown or finished id does not block.
  finished_.wait(guard, [&] { return running_ != id; });
}

void BackgroundScheduler::run() {
  std::unique_lock guard(lock_);
  while (!stopping_) {
    if (tasks_.empty()) {
      wake_.wait(guard);
      continue;
    }
    const auto due = tasks_.begin()->first.first;
    if (std::chrono::steady_clock::now() < due) {
      wake_.wait_until(guard, due);
      continue;
    }
    // Taken out before unlocking, so the task may itself call schedule() or cancel().
    auto node = tasks_.extract(tasks_.begin());
    running_ = node.key().second;
    guard.unlock();
    node.mapped()();
    node.mapped() = nullptr;  // what the task holds goes before cancel() may return
    guard.lock();
    running_ = 0;
    finished_.notify_all();
  }
}

}  // namespace kelvane
