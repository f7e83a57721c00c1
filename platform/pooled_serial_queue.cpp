#include "pooled_serial_queue.h"

namespace kelvane {

namespace {
thread_local const void* currentQueue = nullptr;
}  // namespace

PooledSerialQueue::PooledSerialQueue(std::string name, QThreadPool& pool) : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  state_->pool = &pool;
}

void PooledSerialQueue::async(std::function<void()> job) {
  bool start = false;
  {
    std::lock_guard guard(state_->lock);
    state_->jobs.push_back(std::move(job));
    start = !state_->draining;
    state_->draining = true;
  }
  if (start) {
    std::shared_ptr<State> state = state_;
    state->pool->start([state] { drain(state); });
  }
}

bool PooledSerialQueue::isCurrent() const { return currentQueue == state_.get(); }

// Runs one job, then hands the rest back to the pool, so that a busy queue does not keep a pool
// thread from the other queues' jobs.
void PooledSerialQueue::drain(const std::shared_ptr<State>& state) {
  std::function<void()> job;
  {
    std::lock_guard guard(state->lock);
    job = std::move(state->jobs.front());
    state->jobs.pop_front();
  }
  currentQueue = state.get();
  job();
  currentQueue = nullptr;
  std::lock_guard guard(state->lock);
  if (state->jobs.empty()) {
    state->draining = false;
    return;
  }
  state->pool->start([state] { drain(state); });
}

}  // namespace kelvane
