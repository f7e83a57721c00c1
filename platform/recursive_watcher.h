// Watches a folder and everything below it with inotify: one inotify instance per watcher and one
// watch per folder. Only finished work is reported: a file closed after writing, moved in, or with
// changed attributes; never a file that is merely created or still being written. A folder that
// appears is watched at once together with its subfolders, and the files already in it are
// reported, so a write that follows a mkdir at once is never lost. Symbolic links are never
// followed below the root, and hidden folders are not watched.
//
// Every operation runs on the owner's serial queue, and the handlers are called there: a thread of
// the watcher's own only waits for the inotify descriptor and hands each read to the queue.
#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "serial_queue.h"

namespace kelvane {

// The inotify calls, so that tests can make one fail the way a full watch table or a process at
// its descriptor limit would. Each answers like the system call (-1 with errno set on failure).
struct InotifyCalls {
  std::function<int(int flags)> init;
  std::function<int(int fd, const char* path, std::uint32_t mask)> addWatch;
  std::function<int(int fd, int wd)> removeWatch;

  static InotifyCalls live();
};

class RecursiveWatcher {
 public:
  struct Handlers {
    // Absolute paths of files that were finished, moved in, changed attributes, or were found in a
    // folder that appeared. A path may come again in a later call.
    std::function<void(const QStringList& files)> files;
    // The root was deleted, moved, or its file system unmounted. Reported once.
    std::function<void()> rootGone;
    // The kernel dropped events (its queue overflowed): the root needs a full scan.
    std::function<void()> eventsLost;
    // A folder that appeared could not be watched (errno, ENOSPC at the user's watch limit); every
    // watch has been dropped by then, so nothing stays half-watched.
    std::function<void(int error)> watchFailed;
  };

  struct StartFailure {
    enum class Stage { notDirectory, createInstance, addWatch };
    Stage stage;
    int error;
    QString path;  // the folder that could not be watched (addWatch only)
  };

  RecursiveWatcher(QString root, SerialQueue& queue, Handlers handlers, InotifyCalls calls = InotifyCalls::live());
  // Stops first. Call it on the queue, or while nothing else runs on it.
  ~RecursiveWatcher();
  RecursiveWatcher(const RecursiveWatcher&) = delete;
  RecursiveWatcher& operator=(const RecursiveWatcher&) = delete;

  // Watches the root and every folder below it. On failure nothing stays watched. On the queue.
  std::expected<void, StartFailure> start();
  // Drops every watch; no handler runs afterwards. On the queue; a second call does nothing.
  void stop();
  bool isRunning() const;

  // Folders watched now. On the queue.
  std::size_t watchCount() const;
  // True while the root path still leads to the folder that start() watched (same device and
  // inode), so a rename of one of its parents shows. On the queue.
  bool rootIsIntact() const;

  // The user's inotify watch limit (/proc/sys/fs/inotify/max_user_watches), for log lines.
  static std::optional<long> userWatchLimit();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace kelvane
