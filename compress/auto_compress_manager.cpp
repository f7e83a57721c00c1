/*
 * Keeps the user's watched folders and compresses the images that turn up in them. Watch events,
 * manual runs and launch scans become jobs on one serial queue per task, and those queues share
 * the pool processingRoot_. A job works on copies of the services and its arguments, then posts
 * its counts back through onMain, so the task list, watchers and progress are changed on the
 * application's thread. Results are added to the task, saved and announced by signals.
 * watchedUntil links one run to the next: it marks how far a folder's changes have been followed.
 */
#include "auto_compress_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <algorithm>

#include "directory_watcher.h"
#include "log.h"

namespace kelvane {

namespace {

const QString kCategory = QStringLiteral("autocompress");

// The path a folder is known by: absolute, without "." components or a trailing slash.
QString standardPath(const QString& path) { return QDir::cleanPath(QDir(path).absolutePath()); }

// Adapts KVDirectoryWatcher to the interface the manager holds, so that another watch can be
// supplied through makeWatch. The folder handed to the rescan callback is dropped, because the
// manager's handler already carries its task id.
class DirectoryWatch final : public KVFolderWatch {
 public:
  DirectoryWatch(const QString& taskID, const QUrl& folder, KVAutoCompressServices::WatchHandlers handlers)
      : watcher_(
            taskID, folder, std::move(handlers.onPaths), std::move(handlers.onError),
            KVDirectoryWatcherOptions{.onRescanNeeded = [rescan = std::move(handlers.onRescanNeeded)](const QUrl&) {
              if (rescan) rescan();
            }}) {}
  bool start() override { return watcher_.start(); }
  void stop() override { watcher_.stop(); }

 private:
  KVDirectoryWatcher watcher_;
};

}  // namespace

// The closures share one processor, which lives as long as any copy of the services, including
// those held by queued jobs. The clock and makeWatch stay unset here: the constructor fills in the
// system clock, and startWatching falls back to DirectoryWatch.
KVAutoCompressServices KVAutoCompressServices::live(const KVTaskArchive& archive) {
  KVAutoCompressServices s;
  auto processor = std::make_shared<const KVAutoCompressProcessor>(archive);
  s.makeRecordID = [processor] { return processor->makeRecordID(); };
  s.process = [processor](const QUrl& file, const QString& recordID, KVProcessedLedger& ledger) {
    return processor->process(file, recordID, ledger);
  };
  s.scanFolder = [processor](const QUrl& folder, KVProcessedLedger& ledger,
                             const std::function<void(int, int)>& progress,
                             const std::function<bool(const QString&)>& take) {
    return processor->scanFolder(folder, ledger, progress, KVAutoCompressProcessor::kScanLimit, take);
  };
  s.ledgers = KVLedgerStore::open(ledgerPath(archive.store().rootDirectory()));
  // Without a ledger file, handled files are remembered only for as long as this store lives.
  if (!s.ledgers) s.ledgers = KVLedgerStore::inMemory();
  return s;
}

AutoCompressManager::AutoCompressManager(KVWatchTaskStore store, KVTaskArchive archive, KVRetentionSettings retention,
                                         bool liveWatching, QObject* parent)
    : AutoCompressManager(store, archive, retention, liveWatching, KVAutoCompressServices::live(archive), parent) {}

AutoCompressManager::AutoCompressManager(KVWatchTaskStore store, KVTaskArchive archive, KVRetentionSettings retention,
                                         bool liveWatching, KVAutoCompressServices services, QObject* parent)
    : WatchActivity(parent),
      store_(std::move(store)),
      archive_(std::move(archive)),
      retention_(std::move(retention)),
      liveWatching_(liveWatching),
      services_(std::move(services)),
      alive_(std::make_shared<Alive>(Alive{this})) {
  if (!services_.ledgers) services_.ledgers = KVLedgerStore::inMemory();
  if (!services_.clock) services_.clock = &Clock::system();
  processingRoot_.setObjectName(QStringLiteral("ai.kelvane.autocompress.process"));
  processingRoot_.setMaxThreadCount(services_.workers > 0 ? services_.workers : QThread::idealThreadCount());
  // Background work: below the interface's priority.
  processingRoot_.setThreadPriority(QThread::LowPriority);
  tasks_ = store_.load();
  // The saved status is replaced, so an error from the last run does not survive a restart; only
  // the enabled flag decides.
  for (KVWatchTask& t : tasks_) t.status = t.enabled ? KVWatchStatus::listening() : KVWatchStatus::paused();
  wasActive_ = isActive();
}

// Order matters. Dropping alive_ first turns callbacks still waiting in the event loop into
// no-ops, stopping the watchers stamps watchedUntil before the save, and the pool is drained last,
// while the members still exist.
AutoCompressManager::~AutoCompressManager() {
  alive_.reset();
  const bool watching = !watchers_.empty();
  while (!watchers_.empty()) {
    // A copy is needed: stopWatcher erases the map node that holds this key and uses the id again
    // afterwards.
    const QString id = watchers_.begin()->first;
    stopWatcher(id);
  }
  if (watching) save();
  processingRoot_.waitForDone();
}

// Callable from any thread. The work is queued even when the caller is already on the
// application's thread, so it never runs inside the caller. The weak pointer is checked only when
// the work runs, which relies on the manager being destroyed on that same thread.
void AutoCompressManager::onMain(const std::weak_ptr<Alive>& alive, std::function<void(AutoCompressManager&)> work) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [alive, work = std::move(work)] {
        if (auto a = alive.lock()) work(*a->self);
      },
      Qt::QueuedConnection);
}

// The pointer goes into tasks_ and is valid only until a task is added or removed, so look the
// task up again after such a change.
KVWatchTask* AutoCompressManager::find(const QString& taskID) {
  for (KVWatchTask& t : tasks_)
    if (t.id == taskID) return &t;
  return nullptr;
}

// A running scan counts as activity even for a paused task; a task in error does not count by
// itself.
bool AutoCompressManager::isActive() const {
  if (!runningProgress_.empty()) return true;
  return std::any_of(tasks_.begin(), tasks_.end(),
                     [](const KVWatchTask& t) { return t.status.kind == KVWatchStatus::Kind::listening; });
}

void AutoCompressManager::save() { store_.save(tasks_); }

void AutoCompressManager::publishTasks() {
  emit tasksChanged();
  publishActivity();
}

void AutoCompressManager::publishProgress() {
  emit runningProgressChanged();
  publishActivity();
}

// Compares with the last announced value, so activeChanged fires only on a real change, however
// often tasks or progress are published.
void AutoCompressManager::publishActivity() {
  const bool active = isActive();
  if (active != wasActive_) {
    wasActive_ = active;
    emit activeChanged(active);
  }
}

void AutoCompressManager::start() {
  if (!liveWatching_) return;
  // The copy does two jobs: slots run by the signals below may alter tasks_, and each copy keeps
  // the old watchedUntil, which startWatching overwrites in the live task. With 10:00 saved and a
  // launch at 12:00, the live task moves to 12:00 while the scan still looks for changes after
  // 10:00.
  const std::vector<KVWatchTask> list = tasks_;
  for (const KVWatchTask& t : list) {
    if (!t.enabled) continue;
    startWatching(t);
    // Files that arrived while the program was closed raised no event: each folder now listening
    // is scanned once for them. Arriving sets a file's status-change time, so what changed status
    // after the folder was last watched is new; older files were there before (the user's own, or
    // handled while watched), and the ledger passes over what was handled after.
    if (!isWatching(t.id) || !t.watchedUntil) continue;
    runningProgress_[t.id] = Progress{};
    publishProgress();
    scheduleScan(t.id, QUrl::fromLocalFile(t.directoryPath), [since = *t.watchedUntil](const QString& path) {
      return KVAutoCompressProcessor::changedAfter(path, since);
    });
  }
}

// Does nothing for a task without a watcher, so a repeated call cannot move watchedUntil past the
// time watching really ended. The entry leaves the map before stop() runs.
void AutoCompressManager::stopWatcher(const QString& taskID) {
  auto it = watchers_.find(taskID);
  if (it == watchers_.end()) return;
  std::unique_ptr<KVFolderWatch> watch = std::move(it->second);
  watchers_.erase(it);
  watch->stop();
  if (KVWatchTask* t = find(taskID)) t->watchedUntil = services_.clock->now();
}

// Replaces any watch the task already has. The handlers capture the id rather than the task, and
// pass everything through onMain, because the task may be gone by the time they are delivered.
void AutoCompressManager::startWatching(const KVWatchTask& task) {
  stopWatcher(task.id);
  const QString id = task.id;
  const std::weak_ptr<Alive> alive = alive_;
  KVAutoCompressServices::WatchHandlers handlers;
  handlers.onPaths = [alive, id](const std::vector<QUrl>& files) {
    onMain(alive, [id, files](AutoCompressManager& m) { m.handleChangedFiles(id, files); });
  };
  handlers.onError = [alive, id](const QString& message) {
    onMain(alive, [id, message](AutoCompressManager& m) { m.markWatchError(id, message); });
  };
  // Events were lost: a scan finds what changed while they were missed. Only files whose status
  // changed since this watch started can be among them (the ledger passes over those handled
  // since); the images the folder held before are the user's own, as at launch.
  const WallTime started = services_.clock->now();
  handlers.onRescanNeeded = [alive, id, started] {
    onMain(alive, [id, started](AutoCompressManager& m) { m.rescanChangedAfter(id, started); });
  };
  const QUrl folder = QUrl::fromLocalFile(task.directoryPath);
  std::unique_ptr<KVFolderWatch> watch = services_.makeWatch
                                             ? services_.makeWatch(id, folder, std::move(handlers))
                                             : std::make_unique<DirectoryWatch>(id, folder, std::move(handlers));
  // A watch that did not start is dropped without an entry in watchers_, and isWatching stays
  // false for the task.
  if (!watch->start()) return;
  watchers_[id] = std::move(watch);
  // The time was taken before start(), so a file arriving while the watch was being set up still
  // counts as later than the mark.
  if (KVWatchTask* t = find(id)) t->watchedUntil = started;
  setStatus(KVWatchStatus::listening(), id);
}

// Both paths are normalised before comparing: "/home/a/Pics/" and "/home/a/./Pics" are the same
// folder. Links are not resolved, and a folder inside a watched one is accepted.
bool AutoCompressManager::addFolder(const QUrl& folder) {
  const QString path = standardPath(folder.toLocalFile());
  for (const KVWatchTask& t : tasks_)
    if (standardPath(t.directoryPath) == path) return false;
  KVWatchTask task = KVWatchTask::make(path);
  // What the folder holds now is the user's as it is: never taken by a scan at launch.
  task.watchedUntil = services_.clock->now();
  tasks_.push_back(task);
  save();
  publishTasks();
  appLog(KVLogLevel::info, QStringLiteral("添加监视文件夹 task=%1 path=%2").arg(task.id, task.directoryPath),
         kCategory);
  if (liveWatching_) startWatching(task);
  return true;
}

void AutoCompressManager::toggle(const QString& taskID) {
  KVWatchTask* t = find(taskID);
  if (!t) return;
  t->enabled = !t->enabled;
  if (!t->enabled) {
    // Stopped before the save, so that the stored watchedUntil is the moment of pausing. Switching
    // on again schedules no scan; watching simply resumes from then.
    stopWatcher(taskID);
    t->status = KVWatchStatus::paused();
    save();
    publishTasks();
    return;
  }
  t->status = KVWatchStatus::listening();
  save();
  publishTasks();
  if (liveWatching_) {
    const KVWatchTask copy = *t;
    startWatching(copy);
  }
}

void AutoCompressManager::deleteTask(const QString& taskID) {
  stopWatcher(taskID);
  // A job still running may write the ledger back; applyBatchResult then finds no task and removes
  // it again.
  services_.ledgers->removeLedger(taskID);
  // Work already handed to the queue still runs; it keeps what it needs.
  taskQueues_.erase(taskID);
  const bool hadProgress = runningProgress_.erase(taskID) > 0;
  std::erase_if(tasks_, [&](const KVWatchTask& t) { return t.id == taskID; });
  save();
  if (hadProgress) publishProgress();
  publishTasks();
}

// Works for paused tasks and without live watching. It passes no time filter, unlike the scans at
// launch and after lost events.
void AutoCompressManager::runNow(const QString& taskID) {
  const KVWatchTask* t = find(taskID);
  if (!t) return;
  runningProgress_[taskID] = Progress{};
  publishProgress();
  scheduleScan(taskID, QUrl::fromLocalFile(t->directoryPath));
}

// The request was queued, so the task may have been paused or deleted since; it is then dropped.
void AutoCompressManager::rescanChangedAfter(const QString& taskID, WallTime since) {
  const KVWatchTask* t = find(taskID);
  if (!t || !isWatching(taskID)) return;
  appLog(KVLogLevel::warn, QStringLiteral("监视事件丢失，重新扫描 task=%1").arg(taskID), kCategory);
  runningProgress_[taskID] = Progress{};
  publishProgress();
  scheduleScan(taskID, QUrl::fromLocalFile(t->directoryPath),
               [since](const QString& path) { return KVAutoCompressProcessor::changedAfter(path, since); });
}

void AutoCompressManager::runAllNow() {
  const std::vector<KVWatchTask> list = tasks_;
  for (const KVWatchTask& t : list)
    if (find(t.id)) runNow(t.id);
}

void AutoCompressManager::retry(const QString& taskID) {
  const KVWatchTask* t = find(taskID);
  if (!liveWatching_ || !t || !t->enabled) return;
  const KVWatchTask copy = *t;
  startWatching(copy);
}

// Events queued before a pause or deletion can still arrive here, hence the second check.
void AutoCompressManager::handleChangedFiles(const QString& taskID, const std::vector<QUrl>& urls) {
  const KVWatchTask* t = find(taskID);
  if (!t || !t->enabled) return;
  std::vector<QUrl> candidates;
  for (const QUrl& u : urls)
    if (KVAutoCompressProcessor::isCandidate(u)) candidates.push_back(u);
  if (!candidates.empty()) enqueueBatch(taskID, std::move(candidates));
}

// The task stays enabled, so retry can start it again; a successful start puts the status back to
// listening.
void AutoCompressManager::markWatchError(const QString& taskID, const QString& message) {
  stopWatcher(taskID);
  KVWatchTask* t = find(taskID);
  if (!t) return;
  t->status = KVWatchStatus::error(message);
  t->lastActivityAt = services_.clock->now();
  appLog(KVLogLevel::warn, QStringLiteral("监视文件夹出错 task=%1 error=%2").arg(taskID, message), kCategory);
  publishTasks();
}

void AutoCompressManager::setStatus(const KVWatchStatus& status, const QString& taskID) {
  KVWatchTask* t = find(taskID);
  if (!t) return;
  t->status = status;
  publishTasks();
}

// One queue per task, made on first use. Its jobs run one after another, so two jobs of a folder
// never overwrite each other's ledger, while different folders can run side by side.
PooledSerialQueue& AutoCompressManager::taskQueue(const QString& taskID) {
  auto& queue = taskQueues_[taskID];
  if (!queue)
    queue =
        std::make_unique<PooledSerialQueue>("ai.kelvane.autocompress.task." + taskID.toStdString(), processingRoot_);
  return *queue;
}

void AutoCompressManager::enqueueBatch(const QString& taskID, std::vector<QUrl> urls) {
  taskQueue(taskID).async([services = services_, alive = std::weak_ptr<Alive>(alive_), taskID, urls = std::move(urls)] {
    KVProcessedLedger ledger = services.ledgers->ledger(taskID);
    int compressed = 0;
    std::uint64_t saved = 0;
    for (const QUrl& url : urls) {
      const KVAutoProcessOutcome outcome = services.process(url, services.makeRecordID(), ledger);
      // Other outcomes add nothing: two files compressed by 300 and 200 bytes and one passed over
      // give 2 and 500.
      if (outcome.kind == KVAutoProcessOutcome::Kind::compressed) {
        ++compressed;
        saved += outcome.savedBytes;
      }
    }
    services.ledgers->setLedger(ledger, taskID);
    onMain(alive,
           [taskID, compressed, saved](AutoCompressManager& m) { m.applyBatchResult(taskID, compressed, saved); });
  });
}

void AutoCompressManager::scheduleScan(const QString& taskID, const QUrl& folder,
                                       std::function<bool(const QString&)> take) {
  if (!find(taskID)) return;
  taskQueue(taskID).async([services = services_, alive = std::weak_ptr<Alive>(alive_), taskID, folder,
                           take = std::move(take)] {
    KVProcessedLedger ledger = services.ledgers->ledger(taskID);
    const KVScanCounts counts = services.scanFolder(
        folder, ledger,
        [&](int processed, int total) {
          // Progress reported during the scan is posted before finishScan, and queued calls run in
          // order, so the last update cannot bring a finished entry back.
          onMain(alive,
                 [taskID, processed, total](AutoCompressManager& m) { m.updateProgress(taskID, processed, total); });
        },
        take);
    services.ledgers->setLedger(ledger, taskID);
    onMain(alive,
           [taskID, counts](AutoCompressManager& m) { m.finishScan(taskID, counts.compressed, counts.savedBytes); });
  });
}

void AutoCompressManager::updateProgress(const QString& taskID, int processed, int total) {
  runningProgress_[taskID] = Progress{processed, total};
  publishProgress();
}

void AutoCompressManager::finishScan(const QString& taskID, int compressed, std::uint64_t savedBytes) {
  // Erased without looking for the task, so an entry that a late updateProgress recreated for a
  // deleted task goes too.
  runningProgress_.erase(taskID);
  publishProgress();
  applyBatchResult(taskID, compressed, savedBytes);
  // The retention setting is read afresh, so a change applies from the next finished scan. Event
  // batches do not purge.
  archive_.purgeExpired(retention_.load(), services_.clock->now());
}

void AutoCompressManager::applyBatchResult(const QString& taskID, int compressed, std::uint64_t savedBytes) {
  KVWatchTask* t = find(taskID);
  if (!t) {
    // The folder was removed while this job ran: drop the ledger entries the job wrote back.
    services_.ledgers->removeLedger(taskID);
    return;
  }
  if (compressed > 0) {
    t->processedCount += compressed;
    t->savedBytes += savedBytes;
  }
  t->lastActivityAt = services_.clock->now();
  // The folder has been watched until now.
  if (isWatching(taskID)) t->watchedUntil = t->lastActivityAt;
  // An error stays visible when a job queued before it finishes; only a restarted watch or a
  // toggle clears it.
  if (t->status.kind != KVWatchStatus::Kind::error)
    t->status = t->enabled ? KVWatchStatus::listening() : KVWatchStatus::paused();
  save();
  publishTasks();
}

// Waits for the jobs only: the results they posted are applied once the event loop runs.
void AutoCompressManager::waitForWorkers() {
  // A queue hands its next job to the pool from the job before it, so one wait is enough.
  processingRoot_.waitForDone();
}

}  // namespace kelvane
