// A named serial queue without a thread of its own: its jobs run one at a time, in the order they
// were queued, on a shared QThreadPool. Many such queues over one pool give per-owner ordering with
// parallelism across owners, bounded by the pool's thread count.
#pragma once

#include <QThreadPool>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kelvane {

class PooledSerialQueue {
 public:
  PooledSerialQueue(std::string name, QThreadPool& pool);
  // Jobs already queued still run (they keep what they need alive); nothing new can be queued.
  ~PooledSerialQueue() = default;
  PooledSerialQueue(const PooledSerialQueue&) = delete;
  PooledSerialQueue& operator=(const PooledSerialQueue&) = delete;

  const std::string& name() const { return state_->name; }

  // Queues `job` and returns at once. A job must not throw.
  void async(std::function<void()> job);

  // True while one of this queue's jobs runs on the calling thread.
  bool isCurrent() const;

 private:
  struct State {
    std::string name;
    QThreadPool* pool;
    std::mutex lock;
    std::deque<std::function<void()>> jobs;
    bool draining = false;
  };
  static void drain(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace kelvane
