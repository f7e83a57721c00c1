// The model behind the compression workspace: its tasks, quality settings, run state and figures.
// Dropped or opened files become tasks here; queued tasks are compressed in runs bounded by a
// semaphore, and every result stays in memory until the user saves it into a folder. One instance
// per process, created by the application delegate, which also makes it the owner of the account
// session, the message centre and the record store the rest of the program shares. Everything
// here lives on the GUI thread.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <vector>

#include "clock.h"
#include "directory_settings.h"
#include "safe_writer.h"
#include "task_archive.h"
#include "workspace_figures.h"
#include "workspace_job.h"
#include "workspace_services.h"

namespace kelvane {

class AsyncSemaphore;

// The name a result is saved under: the source's name without its extension, and the extension of
// the output's format ("jpg" for JPEG; a HEIC re-encode keeps the source's extension in lower case).
QString savedFileName(const KVTaskResult& result, const QUrl& source);

// What a save came to: how many results became files, and when some could not be written, one
// sentence for the user (the folder cannot be written, or how many results stayed unsaved). Results
// that were not written stay as they were, ready for another folder.
struct KVSaveOutcome {
  int written = 0;
  int unsaved = 0;
  std::optional<QString> failure;
};

// Pages the console is asked to open.
enum class KVConsoleNavigation { records };

enum class KVCustomControlMode { quality, size };
// "quality", "size".
QString rawValue(KVCustomControlMode mode);

// The runs recorded in the history, newest first, and the archive (source `manual`) they came from.
class KVRecordStore : public QObject {
  Q_OBJECT
 public:
  KVRecordStore(KVTaskArchive historyArchive, std::vector<KVArchivedTask> tasks, QObject* parent = nullptr)
      : QObject(parent), archive(std::move(historyArchive)), tasks_(std::move(tasks)) {}

  const KVTaskArchive archive;
  const std::vector<KVArchivedTask>& tasks() const { return tasks_; }
  void setTasks(std::vector<KVArchivedTask> tasks);

 signals:
  void changed();

 private:
  std::vector<KVArchivedTask> tasks_;
};

// What the model runs on; tests replace pieces (virtual time, a wrapped engine, a failing disk).
struct KVWorkspaceEnvironment {
  Scheduler* scheduler = &Scheduler::system();
  KVWorkspaceEngine engine = KVWorkspaceEngine::live();
  KVArchiveStore archiveStore = KVArchiveStore::defaultStore();
  KVWriteSteps writeSteps = KVWriteSteps::live();
};

class WorkspaceViewModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kDefaultCustomQuality = 80;
  static constexpr std::uint64_t kMinTargetBytes = 10 * 1024;
  static constexpr std::uint64_t kMaxTargetBytes = 100 * 1024 * 1024;
  static constexpr std::uint64_t kDefaultTargetBytes = 200 * 1024;
  static constexpr std::chrono::milliseconds kSettleDelay{350};
  static constexpr std::chrono::milliseconds kTaskChangeInterval{120};

  // The session and message centre given are kept, not owned; without them the model makes its
  // own. Reads the custom settings from the preferences and writes none of them.
  WorkspaceViewModel(KVDirectorySettingsStore directoryStore, KVAccountSession* accountSession = nullptr,
                     KVMessageCenter* messageCenter = nullptr, KVWorkspaceEnvironment environment = {},
                     QObject* parent = nullptr);
  ~WorkspaceViewModel() override;

  // --- state (each change emits changed()) ---
  const std::vector<KVFileTask*>& tasks() const { return tasks_; }
  const KVQualityMode& qualityMode() const { return qualityMode_; }
  KVOutputFormat outputFormat() const { return outputFormat_; }
  int customQuality() const { return customQuality_; }
  KVCustomControlMode customMode() const { return customMode_; }
  std::uint64_t customTargetBytes() const { return customTargetBytes_; }
  bool isRunning() const { return isRunning_; }
  int ignoredNonImageNotice() const { return ignoredNonImageNotice_; }
  const std::vector<QUrl>& importRoots() const { return importRoots_; }
  bool isRecompressing() const { return isRecompressing_; }
  const std::optional<KVCustomBatchDashboard>& frozenDashboard() const { return frozenDashboard_; }
  bool qualityNudgeVisible() const { return qualityNudgeVisible_; }
  const std::optional<QUuid>& locateTaskID() const { return locateTaskID_; }
  const std::optional<KVConsoleNavigation>& pendingNavigation() const { return pendingNavigation_; }

  // Every assignment of the quality mode or output format (also of an equal value) restarts the
  // settle delay; when it passes, stale results are compressed again.
  void setQualityMode(const KVQualityMode& mode);
  void setOutputFormat(KVOutputFormat format);
  void setQualityNudgeVisible(bool visible);
  void setLocateTaskID(std::optional<QUuid> id);
  void setPendingNavigation(std::optional<KVConsoleNavigation> navigation);

  // --- plain state ---
  int recompressTotal() const { return recompressTotal_; }
  bool qualityNudgeShownThisSession() const { return qualityNudgeShownThisSession_; }
  KVAccountSession& accountSession() const { return *accountSession_; }
  KVMessageCenter& messageCenter() const { return *messageCenter_; }
  KVRecordStore& recordStore() const { return *recordStore_; }
  const KVDirectorySettingsStore& directoryStore() const { return directoryStore_; }
  std::function<void()> onShowOnboarding;

  // True when a finished task's result has not been saved yet.
  bool hasUnsavedResults() const;

  // --- adding, clearing, retrying ---
  // Dropped or opened files and folders become queued tasks, and pending work starts.
  void add(const std::vector<QUrl>& urls);
  // Empties the list, unless a run is in progress. The tasks go with their results, cleared()
  // lets the views drop what they keep for them, and once all of it is deleted the freed heap is
  // handed back to the system.
  void clearAll();
  // Queues a failed or guard-blocked task again; any other task is left alone.
  void retry(KVFileTask* task);
  // Takes every task with this id off the list, in one change; a compression in progress goes on
  // but its result is no longer shown or saved. Nothing on disk changes.
  void removeTask(const QUuid& id);

  // --- runs ---
  // Starts a run over the queued tasks, unless one is in progress (it starts the next itself).
  void startPending();
  void runBatch(const std::vector<KVFileTask*>& pending);

  // --- recompression and custom settings ---
  void settingsDidSettle();
  // Queues again the finished unsaved and guard-blocked tasks whose applied options differ from
  // the current ones.
  void requeueStaleTasks();
  // Saved results are kept through settings changes; these are the ones made under other settings
  // than the current, and the user's request to make them again (as new, unsaved results).
  int savedStaleCount() const;
  void recompressSavedResults();
  void setCustomMode(KVCustomControlMode mode);
  void setCustomQuality(int quality);
  void setCustomTargetBytes(std::uint64_t bytes);
  // The toolbar's custom choice.
  void selectCustomMode();
  KVQualityMode customQualityModeValue() const;
  // "≤200 KB" in the size mode, else the quality number.
  QString customValueLabel() const;
  KVCustomBatchDashboard customDashboard() const { return KVCustomBatchDashboard::of(tasks_); }

  // --- saving ---
  // Writes every finished, unsaved result into `folder` as a new file. A write the folder refuses
  // leaves its task as it was; only bytes the writer's guard refuses fail their task (a retry
  // compresses it again).
  KVSaveOutcome save(const QUrl& folder);

 signals:
  // Before-or-after any change of the model's state, a task's (at most once per 120 ms) or the
  // message centre's.
  void changed();
  // A recompression in a custom mode has finished; the page announces `text` to assistive tools.
  void recompressAnnounced(const QString& text);
  // clearAll() has emptied the list; what was kept for its files (thumbnails) can go.
  void cleared();

 private:
  QCoro::Task<> runChild(AsyncSemaphore& semaphore, QPointer<KVFileTask> task, KVCompressOptions options);
  QCoro::Task<> runTasks(std::vector<QPointer<KVFileTask>> pending, KVCompressOptions options);
  QCoro::Task<> compressTask(QPointer<KVFileTask> task, KVCompressOptions options);
  void finishRun();
  void announceRecompressDone();
  void observeTasks(const std::vector<KVFileTask*>& tasks);
  void taskDidChange();
  void scheduleSettle();
  void offerQualityNudge();
  void setCustomQualityValue(int quality);
  void setCustomModeValue(KVCustomControlMode mode);
  void setCustomTargetBytesValue(std::uint64_t bytes);
  void setIsRunning(bool running);
  bool isStale(const KVFileTask& task) const;
  // Queues again the stale tasks, the saved ones or the unsaved and guard-blocked ones.
  void requeueStale(bool saved);

  KVWorkspaceEnvironment env_;
  KVDirectorySettingsStore directoryStore_;
  KVAccountSession* accountSession_ = nullptr;
  KVMessageCenter* messageCenter_ = nullptr;
  KVRecordStore* recordStore_ = nullptr;

  std::vector<KVFileTask*> tasks_;
  KVQualityMode qualityMode_ = KVQualityMode::smart();
  KVOutputFormat outputFormat_ = KVOutputFormat::keep;
  int customQuality_ = kDefaultCustomQuality;
  KVCustomControlMode customMode_ = KVCustomControlMode::quality;
  std::uint64_t customTargetBytes_ = kDefaultTargetBytes;
  bool isRunning_ = false;
  int ignoredNonImageNotice_ = 0;
  std::vector<QUrl> importRoots_;
  bool isRecompressing_ = false;
  std::optional<KVCustomBatchDashboard> frozenDashboard_;
  bool qualityNudgeVisible_ = false;
  std::optional<QUuid> locateTaskID_;
  std::optional<KVConsoleNavigation> pendingNavigation_;

  int recompressTotal_ = 0;
  bool qualityNudgeShownThisSession_ = false;
  std::optional<Scheduler::TaskId> settleTimer_;
  std::optional<Scheduler::TaskId> taskChangeTimer_;
  // The last run; replaced by the next, never cancelled.
  std::optional<QCoro::Task<>> runTask_;
};

}  // namespace kelvane
