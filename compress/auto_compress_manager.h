// The watched folders as the program runs them: the list of folders with their live status, one
// directory watcher per enabled folder, and the processing of what the watchers report. Every
// folder has a serial queue of its own over one shared pool of workers, so one folder's batches
// and scans run one after the other while different folders run in parallel. Results come back to
// the GUI thread, the only place where `tasks` and `runningProgress` change.
#pragma once

#include <QThreadPool>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "auto_compress_processor.h"
#include "clock.h"
#include "pooled_serial_queue.h"
#include "processed_ledger.h"
#include "task_archive.h"
#include "watch_activity.h"
#include "watch_task_store.h"

namespace kelvane {

// A running watch of one folder, as the manager drives it.
class KVFolderWatch {
 public:
  virtual ~KVFolderWatch() = default;
  // True when the folder is watched; otherwise onError has been (or will be) told why.
  virtual bool start() = 0;
  // Returns when no callback of this watch runs or will run.
  virtual void stop() = 0;
};

// What the manager is built on. The callbacks of a watch may run on any thread; the processing
// functions run on the workers, several at once for different folders.
struct KVAutoCompressServices {
  struct WatchHandlers {
    std::function<void(const std::vector<QUrl>& files)> onPaths;
    std::function<void(const QString& message)> onError;
    std::function<void()> onRescanNeeded;  // events were lost
  };
  // The directory watcher when empty.
  std::function<std::unique_ptr<KVFolderWatch>(const QString& taskID, const QUrl& folder, WatchHandlers handlers)>
      makeWatch;
  std::function<QString()> makeRecordID;
  std::function<KVAutoProcessOutcome(const QUrl& file, const QString& recordID, KVProcessedLedger& ledger)> process;
  // `take`, when given, chooses the files the scan handles; otherwise it takes every candidate.
  std::function<KVScanCounts(const QUrl& folder, KVProcessedLedger& ledger,
                             const std::function<void(int processed, int total)>& progress,
                             const std::function<bool(const QString& path)>& take)>
      scanFolder;
  std::shared_ptr<KVLedgerStore> ledgers;
  const Clock* clock = &Clock::system();
  int workers = 0;  // 0: one per processor core

  // The processor over `archive` with the guarded writer, and the ledger file
  // beside the history (in memory when it cannot be opened).
  static KVAutoCompressServices live(const KVTaskArchive& archive);
};

class AutoCompressManager : public WatchActivity {
  Q_OBJECT
 public:
  struct Progress {
    int processed = 0;
    int total = 0;
    bool operator==(const Progress&) const = default;
  };

  // Loads the list (every folder listening when enabled, else paused); starts nothing.
  AutoCompressManager(KVWatchTaskStore store, KVTaskArchive archive, KVRetentionSettings retention, bool liveWatching,
                      KVAutoCompressServices services, QObject* parent = nullptr);
  AutoCompressManager(KVWatchTaskStore store, KVTaskArchive archive, KVRetentionSettings retention, bool liveWatching,
                      QObject* parent = nullptr);
  // Stops the watchers (noting until when each folder was watched) and waits for the work already
  // handed to the workers.
  ~AutoCompressManager() override;

  const std::vector<KVWatchTask>& tasks() const { return tasks_; }
  // One entry per folder whose full scan is queued or running.
  const std::map<QString, Progress>& runningProgress() const { return runningProgress_; }
  const KVTaskArchive& archive() const { return archive_; }
  bool isWatching(const QString& taskID) const { return watchers_.contains(taskID); }

  // Starts a watcher for every enabled folder (with live watching) and scans each folder that is
  // then listening once, for the files that arrived after it was last watched (a folder never
  // watched before takes none: what it holds was there before the user chose it).
  void start();
  void startWatching(const KVWatchTask& task);
  // False, changing nothing, when the folder is already watched (however the path is written).
  bool addFolder(const QUrl& folder);
  void toggle(const QString& taskID);
  void deleteTask(const QString& taskID);
  void runNow(const QString& taskID);
  void runAllNow();
  void retry(const QString& taskID);
  // A scan in progress or any folder listening.
  bool isActive() const override;

  void handleChangedFiles(const QString& taskID, const std::vector<QUrl>& urls);
  void markWatchError(const QString& taskID, const QString& message);
  void setStatus(const KVWatchStatus& status, const QString& taskID);

  // Blocks until the workers have finished what they were given (results still arrive through the
  // event loop). For tests and benchmarks.
  void waitForWorkers();

 signals:
  void tasksChanged();
  void runningProgressChanged();

 private:
  struct Alive {
    AutoCompressManager* self;
  };

  KVWatchTask* find(const QString& taskID);
  PooledSerialQueue& taskQueue(const QString& taskID);
  void stopWatcher(const QString& taskID);
  void save();
  void publishTasks();
  void publishProgress();
  void publishActivity();
  void enqueueBatch(const QString& taskID, std::vector<QUrl> urls);
  // After lost events: scans the folder for the files whose status changed after `since`.
  void rescanChangedAfter(const QString& taskID, WallTime since);
  void scheduleScan(const QString& taskID, const QUrl& folder, std::function<bool(const QString&)> take = {});
  void updateProgress(const QString& taskID, int processed, int total);
  void finishScan(const QString& taskID, int compressed, std::uint64_t savedBytes);
  void applyBatchResult(const QString& taskID, int compressed, std::uint64_t savedBytes);
  // Runs `work` with the manager on the GUI thread, unless the manager is gone by then.
  static void onMain(const std::weak_ptr<Alive>& alive, std::function<void(AutoCompressManager&)> work);

  KVWatchTaskStore store_;
  KVTaskArchive archive_;
  KVRetentionSettings retention_;
  bool liveWatching_;
  KVAutoCompressServices services_;
  std::vector<KVWatchTask> tasks_;
  std::map<QString, Progress> runningProgress_;
  std::map<QString, std::unique_ptr<KVFolderWatch>> watchers_;
  bool wasActive_ = false;
  QThreadPool processingRoot_;
  std::map<QString, std::unique_ptr<PooledSerialQueue>> taskQueues_;
  std::shared_ptr<Alive> alive_;
};

}  // namespace kelvane
