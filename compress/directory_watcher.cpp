/*
 * Gathers changed files below one folder and delivers them together once events have paused.
 * Events arrive on a serial queue, join a pending set and restart a timer; when the timer fires it
 * goes back to that queue, where the root is checked before the files are handed over. The public
 * methods run their work synchronously on the same queue, so the mutable state needs no lock.
 * Losing the root or a watch discards what is pending and tells the owner.
 */
#include "directory_watcher.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <set>

#include "background_scheduler.h"
#include "l10n.h"
#include "log.h"

namespace kelvane {

namespace {

using l10n::localizedString;

const QString kCategory = QStringLiteral("finder");

QString text(const char* key) { return localizedString(QString::fromLatin1(key)); }

}  // namespace

// Shared ownership lets a timer callback hold a weak reference and do nothing if the state has
// gone. The member order matters: the queue's name uses taskID, and the watcher is built from root
// and queue.
struct KVDirectoryWatcher::State : std::enable_shared_from_this<State> {
  State(const QString& id, const QUrl& dir, PathsHandler paths, ErrorHandler error, Options options)
      : taskID(id),
        root(QDir::cleanPath(dir.toLocalFile())),
        onPaths(std::move(paths)),
        onError(std::move(error)),
        onRescanNeeded(std::move(options.onRescanNeeded)),
        scheduler(options.scheduler ? *options.scheduler : BackgroundScheduler::shared()),
        queue("ai.kelvane.autocompress." + taskID.toStdString()),
        watcher(root, queue, handlers(), std::move(options.calls)) {}

  const QString taskID;
  const QString root;
  const PathsHandler onPaths;
  const ErrorHandler onError;
  const std::function<void(const QUrl&)> onRescanNeeded;
  Scheduler& scheduler;
  SerialQueue queue;

  // On the queue only.
  RecursiveWatcher watcher;
  // A set, so a file changed several times within one burst is delivered once, in path order.
  std::set<QString> pending;
  std::uint64_t flushToken = 0;  // the flush that may run; any other is stale
  std::optional<Scheduler::TaskId> debounce;
  std::size_t events = 0;
  bool invalidReported = false;

  RecursiveWatcher::Handlers handlers() {
    RecursiveWatcher::Handlers h;
    // The watcher lives inside this state, so its handlers may refer to it directly.
    h.files = [this](const QStringList& files) { enqueue(files); };
    h.rootGone = [this] { reportInvalid(); };
    h.eventsLost = [this] {
      appLog(KVLogLevel::warn,
             QStringLiteral("监视队列溢出，部分文件事件丢失，将重新扫描文件夹 task=%1 path=%2").arg(taskID, root),
             kCategory);
      if (onRescanNeeded) onRescanNeeded(QUrl::fromLocalFile(root));
    };
    h.watchFailed = [this](int error) {
      logWatchFailure(error, QStringLiteral("新文件夹"));
      // Files gathered so far are dropped before the error is reported, so no later flush delivers
      // them.
      cancelFlush();
      pending.clear();
      if (onError) onError(text("desktop.auto.errWatchStartFailed"));
    };
    return h;
  }

  void logWatchFailure(int error, const QString& when) {
    const long limit = RecursiveWatcher::userWatchLimit().value_or(-1);
    appLog(KVLogLevel::error,
           QStringLiteral("无法监视%1：%2 task=%3 path=%4 errno=%5 max_user_watches=%6")
               .arg(when, QString::fromLocal8Bit(std::strerror(error)), taskID, root)
               .arg(error)
               .arg(limit),
           kCategory);
  }

  void reportInvalid() {
    // Several signs can reveal the same lost root, such as rootGone and the check in flush; the
    // owner hears of it once per start.
    if (invalidReported) return;
    invalidReported = true;
    cancelFlush();
    pending.clear();
    if (onError) onError(text("desktop.auto.errWatchInvalid"));
  }

  void cancelFlush() {
    // Cancelling the timer cannot recall a flush already posted to the queue. Raising the token
    // makes such a flush stale when it gets there.
    ++flushToken;
    if (debounce) scheduler.cancel(*debounce);
    debounce.reset();
  }

  // Each batch of events moves the flush to a quiet period after it.
  void enqueue(const QStringList& files) {
    ++events;
    for (const QString& f : files) pending.insert(f);
    cancelFlush();
    // Taken after cancelFlush has raised it, so this timer matches until the next batch or stop.
    // Batches at 0 ms and 400 ms give one flush at about 1000 ms.
    const std::uint64_t token = flushToken;
    debounce = scheduler.schedule(kQuietPeriod, [weak = weak_from_this(), token] {
      const auto self = weak.lock();
      if (!self) return;
      // The timer belongs to the scheduler, so the work moves to the queue before it touches
      // pending or the watcher. The weak reference is locked again there because the state may go
      // in between.
      self->queue.async([weak, token] {
        if (const auto state = weak.lock(); state && state->flushToken == token) state->flush();
      });
    });
  }

  void flush() {
    debounce.reset();
    if (!watcher.isRunning()) return;
    // A parent renamed leaves no event inside the tree; the root's identity shows it.
    if (!watcher.rootIsIntact()) {
      reportInvalid();
      return;
    }
    std::vector<QUrl> urls;
    urls.reserve(pending.size());
    for (const QString& p : pending) urls.push_back(QUrl::fromLocalFile(p));
    // Emptied before the callback, so the owner sees no delivered file still waiting if it asks
    // for pendingPaths from inside it.
    pending.clear();
    if (!urls.empty() && onPaths) onPaths(urls);
  }

  bool startOnQueue() {
    // Re-arms the single report, so a watcher started again can announce a new loss of its root.
    invalidReported = false;
    const auto started = watcher.start();
    if (started) return true;
    using Stage = RecursiveWatcher::StartFailure::Stage;
    const auto& failure = started.error();
    const char* key = "desktop.auto.errWatchStartFailed";
    // The failing stage picks the message the owner gets; details such as errno go only to the
    // log.
    if (failure.stage == Stage::notDirectory) {
      key = "desktop.auto.errDirInaccessible";
    } else if (failure.stage == Stage::createInstance) {
      key = "desktop.auto.errWatchCreateFailed";
      appLog(KVLogLevel::error,
             QStringLiteral("无法创建文件监视 task=%1 path=%2 errno=%3").arg(taskID, root).arg(failure.error),
             kCategory);
    } else {
      logWatchFailure(failure.error, QStringLiteral("文件夹"));
    }
    if (onError) onError(text(key));
    return false;
  }

  void stopOnQueue() {
    cancelFlush();
    pending.clear();
    watcher.stop();
  }
};

KVDirectoryWatcher::KVDirectoryWatcher(QString id, QUrl dir, PathsHandler onPaths, ErrorHandler onError,
                                       Options options)
    : taskID(std::move(id)),
      directory(std::move(dir)),
      state_(std::make_shared<State>(taskID, directory, std::move(onPaths), std::move(onError), std::move(options))) {}

KVDirectoryWatcher::~KVDirectoryWatcher() { stop(); }

bool KVDirectoryWatcher::start() {
  // The raw pointer is enough because sync returns only after the work has run, while state_ still
  // holds the state.
  return state_->queue.sync([state = state_.get()] { return state->startOnQueue(); });
}

void KVDirectoryWatcher::stop() {
  state_->queue.sync([state = state_.get()] { state->stopOnQueue(); });
}

SerialQueue& KVDirectoryWatcher::queue() { return state_->queue; }

std::size_t KVDirectoryWatcher::watchCount() {
  return state_->queue.sync([state = state_.get()] { return state->watcher.watchCount(); });
}

std::size_t KVDirectoryWatcher::eventCount() {
  return state_->queue.sync([state = state_.get()] { return state->events; });
}

std::vector<QString> KVDirectoryWatcher::pendingPaths() {
  return state_->queue.sync(
      [state = state_.get()] { return std::vector<QString>(state->pending.begin(), state->pending.end()); });
}

}  // namespace kelvane
