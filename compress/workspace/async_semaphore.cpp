#include "async_semaphore.h"

#include <QThread>

namespace kelvane {

AsyncSemaphore::AsyncSemaphore(std::int64_t value, QObject* parent) : QObject(parent), value_(value) {}

bool AsyncSemaphore::tryTake() {
  Q_ASSERT(QThread::currentThread() == thread());
  if (value_ < 1) return false;
  --value_;
  return true;
}

void AsyncSemaphore::signal() {
  if (QThread::currentThread() == thread()) {
    signalHere();
  } else {
    QMetaObject::invokeMethod(
        this, [this] { signalHere(); }, Qt::QueuedConnection);
  }
}

void AsyncSemaphore::signalHere() {
  if (waiters_.empty()) {
    ++value_;
    return;
  }
  // The permit now belongs to the oldest waiter; a caller of wait() arriving before it runs queues
  // behind it.
  const std::coroutine_handle<> next = waiters_.front();
  waiters_.pop_front();
  QMetaObject::invokeMethod(
      this, [next] { next.resume(); }, Qt::QueuedConnection);
}

}  // namespace kelvane
