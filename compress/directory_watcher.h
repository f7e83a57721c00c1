// The watcher of one watched folder: collects the files that changed anywhere below the folder,
// waits until the folder has been quiet for 0.6 s and hands them to its owner in one call. It also
// reports when the folder stops being watchable (deleted, moved, renamed through a parent,
// unmounted) and when the system lost events, so that the owner can scan the folder instead.
#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "clock.h"
#include "recursive_watcher.h"
#include "serial_queue.h"

namespace kelvane {

struct KVDirectoryWatcherOptions {
  // Runs the quiet-period timer; the background scheduler when none.
  Scheduler* scheduler = nullptr;
  InotifyCalls calls = InotifyCalls::live();
  // Events were lost: the whole folder should be scanned. Called on the watcher's queue.
  std::function<void(const QUrl& folder)> onRescanNeeded;
};

class KVDirectoryWatcher {
 public:
  using PathsHandler = std::function<void(const std::vector<QUrl>& files)>;
  using ErrorHandler = std::function<void(const QString& message)>;

  static constexpr std::chrono::milliseconds kQuietPeriod{600};

  using Options = KVDirectoryWatcherOptions;

  // The queue is "ai.kelvane.autocompress." + the task id; every callback runs on it.
  KVDirectoryWatcher(QString taskID, QUrl directory, PathsHandler onPaths, ErrorHandler onError,
                     Options options = Options());
  // Stops first. Never destroy a watcher from its own queue's callbacks.
  ~KVDirectoryWatcher();
  KVDirectoryWatcher(const KVDirectoryWatcher&) = delete;
  KVDirectoryWatcher& operator=(const KVDirectoryWatcher&) = delete;

  const QString taskID;
  const QUrl directory;

  // True when the folder is watched; false after onError has been told why.
  bool start();
  // Returns when no watch and no pending flush is left; inline when called on the queue (from a
  // callback), otherwise it waits for the queue.
  void stop();

  SerialQueue& queue();

  // For diagnostics and tests, read on the queue: the folders watched, the file events taken so
  // far, and the files waiting for the quiet period to end.
  std::size_t watchCount();
  std::size_t eventCount();
  std::vector<QString> pendingPaths();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kelvane
