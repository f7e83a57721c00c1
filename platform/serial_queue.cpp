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
  bool wasIdle = false;
  {
    std::lock_guard guard(lock_);
    wasIdle = jobs_.empty();
    jobs_.push_back(std::move(job));
  }
  // The worker only sleeps with an empty list, so a job behind others needs no wake-up.
  if (wasIdle) wake_.notify_one();
}

void SerialQueue::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and nothing left
    std::function<void()> job = std::move(jobs_.front());
    guard.unlock();
    job();
    job = nullptr;  // release what the job captured before taking the lock again
    guard.lock();
    jobs_.pop_front();
  }
}

}  // namespace kelvane
