// The result of a future, handed to a receiver on the receiver's thread once the future finishes:
// nothing happens when the future ends cancelled or without a result, or when the receiver is gone
// by then (the watcher belongs to the receiver).
#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <utility>

namespace kelvane {

template <class T, class Done>
void whenResult(QObject* receiver, QFuture<T> future, Done done) {
  auto* watcher = new QFutureWatcher<T>(receiver);
  QObject::connect(watcher, &QFutureWatcherBase::finished, receiver, [watcher, done = std::move(done)] {
    watcher->deleteLater();
    const QFuture<T> finished = watcher->future();
    if (finished.isCanceled() || finished.resultCount() == 0) return;
    done(finished.result());
  });
  watcher->setFuture(std::move(future));
}

}  // namespace kelvane
