/*
 * Turns inotify events for a folder tree into handler calls. start() opens an instance, walks the
 * tree adding a watch for each visible folder, and starts a thread that only polls. When the
 * descriptor becomes readable, that thread queues readEvents() and sleeps until it has finished.
 * readEvents() drains the descriptor, keeps the map from watch descriptor to path in step with the
 * tree, and calls the handlers last. The map and the inotify descriptor belong to the queue, while
 * the lock guards the two flags shared with the thread. stop() joins the thread before closing the
 * instance.
 */
#include "recursive_watcher.h"

#include <QFile>

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kelvane {

namespace {

// IN_CREATE and IN_MOVED_FROM matter only for folders: readEvents() reports a file on close after
// writing, move in or attribute change. IN_ONLYDIR makes adding a watch fail when the path is no
// longer a folder.
constexpr std::uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_ATTRIB | IN_CREATE |
                                        IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

QByteArray native(const QString& path) { return QFile::encodeName(path); }

bool isHiddenName(const char* name) { return name[0] == '.'; }

// A folder that vanished, or turned into something else, between its event and our look at it is
// simply not there any more; anything else (the watch limit, memory) is a real failure.
bool isGoneError(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EACCES; }

}  // namespace

InotifyCalls InotifyCalls::live() {
  InotifyCalls c;
  c.init = [](int flags) { return ::inotify_init1(flags); };
  c.addWatch = [](int fd, const char* path, std::uint32_t mask) { return ::inotify_add_watch(fd, path, mask); };
  c.removeWatch = [](int fd, int wd) { return ::inotify_rm_watch(fd, wd); };
  return c;
}

// Shared ownership lets the polling thread hold the core while it runs; a queued read holds only a
// weak reference.
struct RecursiveWatcher::Core : std::enable_shared_from_this<Core> {
  Core(QString r, SerialQueue& q, Handlers h, InotifyCalls c)
      : root(std::move(r)), queue(q), handlers(std::move(h)), calls(std::move(c)) {}
  ~Core() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  const QString root;
  SerialQueue& queue;
  const Handlers handlers;
  const InotifyCalls calls;

  // Touched on the queue only.
  int fd = -1;
  int rootWd = -1;
  dev_t rootDevice = 0;
  ino_t rootInode = 0;
  bool rootReported = false;
  std::unordered_map<int, QString> folders;  // watch descriptor -> absolute path

  // Shared with the polling thread.
  int wakeFd = -1;
  std::thread poller;
  std::mutex lock;
  std::condition_variable readDone;
  bool stopping = false;
  // True from the moment a read is queued until it has finished. The polling thread sleeps
  // meanwhile, since poll() would keep reporting the same unread data and queue one read after
  // another.
  bool readQueued = false;

  // Watches `top` and the visible folders below it; with `collect`, the regular files found go to
  // `found`. Answers 0 or the errno of a watch that could not be added for another reason than the
  // folder being gone.
  int watchTree(const QString& top, bool collect, QStringList& found, bool isRoot = false) {
    std::vector<QString> todo{top};
    while (!todo.empty()) {
      const QString dir = todo.back();
      todo.pop_back();
      // Only the root is followed if it is a symbolic link; below it a link is refused.
      const std::uint32_t mask = kFolderEvents | (isRoot && dir == top ? 0u : std::uint32_t(IN_DONT_FOLLOW));
      const int wd = calls.addWatch(fd, native(dir).constData(), mask);
      if (wd < 0) {
        const int error = errno;
        // At the root even a vanished folder is an error; below it such a folder is just skipped.
        if (isRoot && dir == top) return error;
        if (isGoneError(error)) continue;
        return error;
      }
      folders[wd] = dir;
      if (isRoot && dir == top) rootWd = wd;

      // The watch is in place before the listing is read, so a file finished in between shows up
      // in one or the other, perhaps in both.
      DIR* listing = ::opendir(native(dir).constData());
      if (!listing) continue;
      while (const dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        unsigned char type = entry->d_type;
        const QString path = dir + QLatin1Char('/') + QFile::decodeName(name);
        // Some file systems leave the type out. Whatever is neither folder nor regular file
        // becomes DT_LNK here, which the branches below ignore.
        if (type == DT_UNKNOWN) {
          struct stat st {};
          if (::lstat(native(path).constData(), &st) != 0) continue;
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) {
          if (!isHiddenName(name)) todo.push_back(path);
        } else if (type == DT_REG && collect) {
          // Hidden files are collected too; the dot rule applies to folders only.
          found << path;
        }
      }
      ::closedir(listing);
    }
    return 0;
  }

  // Drops the watches of a folder that left the tree and of everything below it.
  void unwatchTree(const QString& top) {
    // The slash keeps siblings apart: dropping /r/a takes /r/a/x with it but leaves /r/ab.
    const QString prefix = top + QLatin1Char('/');
    for (auto it = folders.begin(); it != folders.end();) {
      if (it->first != rootWd && (it->second == top || it->second.startsWith(prefix))) {
        (void)calls.removeWatch(fd, it->first);
        it = folders.erase(it);
      } else {
        ++it;
      }
    }
  }

  void closeInstance() {
    if (fd >= 0) ::close(fd);  // drops every watch at once
    fd = -1;
    folders.clear();
    rootWd = -1;
  }

  void startPolling() {
    {
      std::lock_guard guard(lock);
      stopping = false;
      readQueued = false;
    }
    // The descriptor is passed by value because fd belongs to the queue.
    poller = std::thread([self = shared_from_this(), watchFd = fd] { self->poll(watchFd); });
  }

  void stopPolling() {
    {
      std::lock_guard guard(lock);
      stopping = true;
    }
    // The thread may be asleep in either of two places: this notification ends its wait for a
    // queued read, and the eventfd write below ends poll(). Neither needs the queue to move on, so
    // stop() can run on the queue without deadlock.
    readDone.notify_all();
    const std::uint64_t one = 1;
    if (wakeFd >= 0) (void)!::write(wakeFd, &one, sizeof one);
    if (poller.joinable()) poller.join();
    std::uint64_t drained = 0;
    // The counter is emptied so that the thread of the next start() does not see an old wake-up
    // and quit at once.
    if (wakeFd >= 0) (void)!::read(wakeFd, &drained, sizeof drained);
  }

  // The polling thread: waits until the descriptor is readable, hands the read to the queue and
  // waits for it to finish before looking again.
  void poll(int watchFd) {
    for (;;) {
      pollfd fds[2] = {{watchFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      const int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) return;
      std::unique_lock guard(lock);
      if (stopping) return;
      readQueued = true;
      queue.async([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        self->readEvents();
        {
          std::lock_guard g(self->lock);
          self->readQueued = false;
        }
        self->readDone.notify_all();
      });
      readDone.wait(guard, [this] { return stopping || !readQueued; });
      if (stopping) return;
    }
  }

  // On the queue: reads what is there and tells the handlers.
  void readEvents() {
    // A read queued before stop() may run after it and then finds the instance closed.
    if (fd < 0) return;
    alignas(inotify_event) char buffer[64 * 1024];
    QStringList found;
    std::map<std::uint32_t, QString> movedOut;  // cookie -> folder that left its place
    bool lost = false, rootGoneNow = false;
    int watchError = 0;

    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // The descriptor is non-blocking, so the loop ends once nothing is left to read.
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
        // Records vary in length: with a 16-byte header and a len of 32, the next one starts 48
        // bytes on.
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        if ((ev->mask & IN_Q_OVERFLOW) != 0) {
          lost = true;
          continue;
        }
        if (ev->wd == rootWd && (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) != 0) {
          rootGoneNow = true;
          continue;
        }
        const auto folder = folders.find(ev->wd);
        if (folder == folders.end()) continue;
        if ((ev->mask & IN_IGNORED) != 0) {
          folders.erase(folder);
          continue;
        }
        // No name means the event concerns the watched folder itself, not an entry in it.
        if (ev->len == 0 || ev->name[0] == '\0') continue;
        const QString path = folder->second + QLatin1Char('/') + QFile::decodeName(ev->name);
        const bool hidden = isHiddenName(ev->name);
        if ((ev->mask & IN_ISDIR) != 0) {
          if ((ev->mask & IN_MOVED_FROM) != 0) {
            movedOut[ev->cookie] = path;
          } else if ((ev->mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
            // A folder renamed within the tree keeps its watches (the kernel hands back the same
            // descriptors, now under the new path); one that arrived from outside brings files.
            const auto from = movedOut.find(ev->cookie);
            // When /r/a is renamed to /r/b, the first event stores /r/a under its cookie and the
            // second finds it there; watchTree() then overwrites the paths under the old
            // descriptors, and the files are not collected again.
            const bool within = (ev->mask & IN_MOVED_TO) != 0 && from != movedOut.end();
            if (within) {
              if (hidden) unwatchTree(from->second);
              movedOut.erase(from);
            }
            if (!hidden && watchError == 0) watchError = watchTree(path, !within, found);
          }
        } else if ((ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB)) != 0) {
          found << path;
        }
      }
    }
    // Folders moved out of the tree: their watches would otherwise follow them.
    for (const auto& [cookie, path] : movedOut) unwatchTree(path);

    // Files found in this round are not reported. Closing first means the handler sees isRunning()
    // as false.
    if (watchError != 0) {
      closeInstance();
      if (handlers.watchFailed) handlers.watchFailed(watchError);
      return;
    }
    // fd is tested before each handler because the one before may have called stop().
    if (!found.isEmpty() && fd >= 0 && handlers.files) handlers.files(found);
    if (lost && fd >= 0 && handlers.eventsLost) handlers.eventsLost();
    if (rootGoneNow && fd >= 0 && !rootReported) {
      rootReported = true;
      if (handlers.rootGone) handlers.rootGone();
    }
  }
};

RecursiveWatcher::RecursiveWatcher(QString root, SerialQueue& queue, Handlers handlers, InotifyCalls calls)
    : core_(std::make_shared<Core>(std::move(root), queue, std::move(handlers), std::move(calls))) {
  // One eventfd serves every start and stop; if it could not be made, start() reports the failure.
  core_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

RecursiveWatcher::~RecursiveWatcher() { stop(); }

std::expected<void, RecursiveWatcher::StartFailure> RecursiveWatcher::start() {
  Core& c = *core_;
  if (c.fd >= 0) return {};
  struct stat st {};
  if (::stat(native(c.root).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(StartFailure{StartFailure::Stage::notDirectory, errno, c.root});
  c.rootDevice = st.st_dev;
  c.rootInode = st.st_ino;
  c.rootReported = false;

  c.fd = c.calls.init(IN_NONBLOCK | IN_CLOEXEC);
  if (c.fd < 0) {
    const int error = errno;
    c.fd = -1;
    return std::unexpected(StartFailure{StartFailure::Stage::createInstance, error, {}});
  }
  QStringList ignored;
  // Files already present at the start are not reported.
  if (const int error = c.watchTree(c.root, false, ignored, true); error != 0) {
    c.closeInstance();
    return std::unexpected(StartFailure{StartFailure::Stage::addWatch, error, c.root});
  }
  if (c.wakeFd < 0) {
    c.closeInstance();
    return std::unexpected(StartFailure{StartFailure::Stage::createInstance, EMFILE, {}});
  }
  c.startPolling();
  return {};
}

void RecursiveWatcher::stop() {
  Core& c = *core_;
  c.stopPolling();
  c.closeInstance();
}

bool RecursiveWatcher::isRunning() const { return core_->fd >= 0; }

std::size_t RecursiveWatcher::watchCount() const { return core_->folders.size(); }

bool RecursiveWatcher::rootIsIntact() const {
  struct stat st {};
  // stat() follows a link at the root, as in start(), so the folders themselves are compared.
  if (::stat(native(core_->root).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_dev == core_->rootDevice && st.st_ino == core_->rootInode;
}

std::optional<long> RecursiveWatcher::userWatchLimit() {
  QFile f(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  bool ok = false;
  const long limit = f.readAll().trimmed().toLong(&ok);
  return ok ? std::optional<long>(limit) : std::nullopt;
}

}  // namespace kelvane
