#include "clock.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <unordered_map>

namespace kelvane {

namespace {

class SystemClock final : public Clock {
 public:
  WallTime now() const override { return std::chrono::system_clock::now(); }
};

class SteadyClock final : public Clock {
 public:
  WallTime now() const override {
    return start_ + std::chrono::duration_cast<WallTime::duration>(std::chrono::steady_clock::now() - steadyStart_);
  }

 private:
  WallTime start_ = std::chrono::system_clock::now();
  std::chrono::steady_clock::time_point steadyStart_ = std::chrono::steady_clock::now();
};

// Each task is a single-shot QTimer living on the scheduling thread; the map lets another call on
// that thread cancel it.
class SystemScheduler final : public Scheduler {
 public:
  TaskId schedule(std::chrono::milliseconds delay, std::function<void()> work) override {
    // On the application's thread the timer belongs to the application, so a task still waiting
    // when the program ends is freed with it rather than left behind.
    QCoreApplication* app = QCoreApplication::instance();
    auto* timer = new QTimer(app && app->thread() == QThread::currentThread() ? app : nullptr);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    TaskId id = 0;
    {
      std::lock_guard guard(lock_);
      id = nextId_++;
      timers_[id] = timer;
    }
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, work = std::move(work)] {
      timer->deleteLater();
      {
        // Cancelled from another thread while the timeout was on its way: the task is gone.
        std::lock_guard guard(lock_);
        if (timers_.erase(id) == 0) return;
      }
      work();
    });
    timer->start(delay);
    return id;
  }

  void cancel(TaskId id) override {
    QPointer<QTimer> timer;
    {
      std::lock_guard guard(lock_);
      auto it = timers_.find(id);
      if (it == timers_.end()) return;
      timer = it->second;
      timers_.erase(it);
    }
    // The timer belongs to the thread that scheduled it; stop and delete it there.
    if (timer)
      QMetaObject::invokeMethod(
          timer,
          [timer] {
            timer->stop();
            timer->deleteLater();
          },
          Qt::AutoConnection);
  }

 private:
  std::mutex lock_;
  TaskId nextId_ = 1;
  std::unordered_map<TaskId, QPointer<QTimer>> timers_;
};

}  // namespace

const Clock& Clock::system() {
  static const SystemClock clock;
  return clock;
}

const Clock& Clock::steady() {
  static const SteadyClock clock;
  return clock;
}

Scheduler& Scheduler::system() {
  static SystemScheduler scheduler;
  return scheduler;
}

VirtualClock::VirtualClock(WallTime start) : now_(start) {}

WallTime VirtualClock::now() const {
  std::lock_guard guard(lock_);
  return now_;
}

Scheduler::TaskId VirtualClock::schedule(std::chrono::milliseconds delay, std::function<void()> work) {
  std::lock_guard guard(lock_);
  const TaskId id = nextId_++;
  tasks_.emplace(std::make_pair(now_ + std::max(delay, std::chrono::milliseconds(0)), id), std::move(work));
  return id;
}

void VirtualClock::cancel(TaskId id) {
  std::lock_guard guard(lock_);
  for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
    if (it->first.second == id) {
      tasks_.erase(it);
      return;
    }
  }
}

void VirtualClock::advance(std::chrono::milliseconds step) {
  std::unique_lock guard(lock_);
  const WallTime end = now_ + step;
  while (!tasks_.empty() && tasks_.begin()->first.first <= end) {
    auto node = tasks_.extract(tasks_.begin());
    now_ = std::max(now_, node.key().first);
    guard.unlock();
    node.mapped()();
    guard.lock();
  }
  now_ = std::max(now_, end);
}

void VirtualClock::set(WallTime time) {
  std::lock_guard guard(lock_);
  now_ = time;
}

std::size_t VirtualClock::pendingCount() const {
  std::lock_guard guard(lock_);
  return tasks_.size();
}

}  // namespace kelvane
