#include "serial_queue.h"

#include <pthread.h>

namespace kelvane {

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)) {
  worker_ = std::thread([this] { run(); });
  // Linux keeps 15 characters of a thread name.
  pthread_setname_np(worker_.native_handle(), name_.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_one();
  worker_.join();
}

void SerialQueue::async(std::function<void()> job) {
  {
    std::lock_guard guard(lock_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void SerialQueue::run() {
  std::deque<std::function<void()>> batch;
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and nothing left
    // Everything queued so far runs in one go, without taking the lock for each job.
    batch.swap(jobs_);
    guard.unlock();
    while (!batch.empty()) {
      batch.front()();
      batch.pop_front();
    }
    guard.lock();
  }
}

}  // namespace kelvane
