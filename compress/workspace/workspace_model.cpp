/*
 * Holds the workspace's list of tasks and its settings, and decides when work on them starts.
 * Files added or retried become queued tasks and go to startPending(), which does nothing during a
 * run, since finishRun() looks for queued tasks again at the end. Setting changes pass through one
 * timer and task changes through another, so bursts of either lead to a single reaction. Custom
 * settings are read from the preferences at construction and written back by their setters. Tasks
 * are children of the model and are deleted through the event loop after they leave the list.
 */
#include "workspace_model.h"

#include <malloc.h>

#include <algorithm>

#include "preferences.h"

namespace kelvane {

namespace {

// Values are stored under these exact strings; under a changed key the old value is no longer
// found and the default applies.
const QString kCustomQualityKey = QStringLiteral("ai.kelvane.workspace.customQuality.v1");
const QString kCustomModeKey = QStringLiteral("ai.kelvane.workspace.customMode.v1");
const QString kCustomTargetBytesKey = QStringLiteral("ai.kelvane.workspace.customTargetBytes.v1");

// When no database can be opened, the store starts with an empty list and its archive is built
// with the null handle. The parent owns the returned object.
KVRecordStore* openRecordStore(const KVArchiveStore& store, QObject* parent) {
  auto db = KVHistoryDatabaseRegistry::shared().open(store);
  std::vector<KVArchivedTask> recorded = db ? db->allTasks() : std::vector<KVArchivedTask>();
  return new KVRecordStore(KVTaskArchive(store, db, KVHistorySource::manual), std::move(recorded), parent);
}

}  // namespace

// These words are also the stored form of the mode: the constructor compares the preference with
// "size", and anything else leaves the quality mode in place.
QString rawValue(KVCustomControlMode mode) {
  return mode == KVCustomControlMode::size ? QStringLiteral("size") : QStringLiteral("quality");
}

void KVRecordStore::setTasks(std::vector<KVArchivedTask> tasks) {
  // This invalidates iterators and element references taken earlier through tasks(), so observers
  // must read the list afresh on changed().
  tasks_ = std::move(tasks);
  emit changed();
}

WorkspaceViewModel::WorkspaceViewModel(KVDirectorySettingsStore directoryStore, KVAccountSession* accountSession,
                                       KVMessageCenter* messageCenter, KVWorkspaceEnvironment environment,
                                       QObject* parent)
    : QObject(parent), env_(std::move(environment)), directoryStore_(std::move(directoryStore)) {
  recordStore_ = openRecordStore(env_.archiveStore, this);
  accountSession_ = accountSession ? accountSession : new KVSignedOutSession(this);
  messageCenter_ = messageCenter
                       ? messageCenter
                       : new KVMessageCenter(KVMessageClient::live(), appInstallIdentifier(), Clock::system(), this);

  const Preferences prefs = Preferences::standard();
  // A stored value outside 1 to 100 is ignored: 0 or 101 leaves the default of 80.
  if (auto q = prefs.integer(kCustomQualityKey); q && *q >= 1 && *q <= 100) customQuality_ = static_cast<int>(*q);
  if (prefs.string(kCustomModeKey) == rawValue(KVCustomControlMode::size)) customMode_ = KVCustomControlMode::size;
  // The limits are compared as signed numbers before the cast, so a stored -1 is rejected instead
  // of turning into a huge unsigned size.
  if (auto b = prefs.integer(kCustomTargetBytesKey);
      b && *b >= static_cast<qint64>(kMinTargetBytes) && *b <= static_cast<qint64>(kMaxTargetBytes))
    customTargetBytes_ = static_cast<std::uint64_t>(*b);

  connect(messageCenter_, &KVMessageCenter::changed, this, &WorkspaceViewModel::changed);
}

WorkspaceViewModel::~WorkspaceViewModel() {
  if (settleTimer_) env_.scheduler->cancel(*settleTimer_);
  if (taskChangeTimer_) env_.scheduler->cancel(*taskChangeTimer_);
}

// --- published state ----------------------------------------------------------------------------

void WorkspaceViewModel::setQualityMode(const KVQualityMode& mode) {
  if (!(qualityMode_ == mode)) {
    qualityMode_ = mode;
    emit changed();
  }
  scheduleSettle();
}

void WorkspaceViewModel::setOutputFormat(KVOutputFormat format) {
  if (outputFormat_ != format) {
    outputFormat_ = format;
    emit changed();
  }
  scheduleSettle();
}

void WorkspaceViewModel::scheduleSettle() {
  // Each call replaces the pending timer, so changes at 0 ms and 200 ms lead to one settle at
  // about 550 ms.
  if (settleTimer_) env_.scheduler->cancel(*settleTimer_);
  QPointer<WorkspaceViewModel> self(this);
  settleTimer_ = env_.scheduler->schedule(kSettleDelay, [self] {
    if (!self) return;
    // The id is spent once the timer fires; clearing it first keeps a later scheduleSettle() or
    // the destructor from cancelling a finished timer.
    self->settleTimer_.reset();
    self->settingsDidSettle();
  });
}

void WorkspaceViewModel::setQualityNudgeVisible(bool visible) {
  if (qualityNudgeVisible_ == visible) return;
  qualityNudgeVisible_ = visible;
  emit changed();
}

void WorkspaceViewModel::setLocateTaskID(std::optional<QUuid> id) {
  locateTaskID_ = id;
  emit changed();
}

void WorkspaceViewModel::setPendingNavigation(std::optional<KVConsoleNavigation> navigation) {
  pendingNavigation_ = navigation;
  emit changed();
}

void WorkspaceViewModel::setIsRunning(bool running) {
  if (isRunning_ == running) return;
  isRunning_ = running;
  emit changed();
}

// The custom settings follow the user's last choice into the preferences, and only on a change.
void WorkspaceViewModel::setCustomQualityValue(int quality) {
  if (customQuality_ == quality) return;
  customQuality_ = quality;
  Preferences::standard().setInteger(kCustomQualityKey, quality);
  emit changed();
}

void WorkspaceViewModel::setCustomModeValue(KVCustomControlMode mode) {
  if (customMode_ == mode) return;
  customMode_ = mode;
  Preferences::standard().setString(kCustomModeKey, rawValue(mode));
  emit changed();
}

void WorkspaceViewModel::setCustomTargetBytesValue(std::uint64_t bytes) {
  if (customTargetBytes_ == bytes) return;
  customTargetBytes_ = bytes;
  Preferences::standard().setInteger(kCustomTargetBytesKey, static_cast<qint64>(bytes));
  emit changed();
}

bool WorkspaceViewModel::hasUnsavedResults() const {
  // save() sets writtenURL on success, so a done task without it still has its result only in
  // memory. A done task with no result counts as unsaved too.
  for (const KVFileTask* task : tasks_)
    if (task->status() == KVTaskStatus::done && (!task->result() || !task->result()->writtenURL)) return true;
  return false;
}

// --- adding, clearing, retrying -------------------------------------------------------------------

void WorkspaceViewModel::add(const std::vector<QUrl>& urls) {
  KVIntake intake = collectFileTasks(urls, KVFileManager::live());
  for (KVFileTask* task : intake.tasks) task->setParent(this);
  tasks_.insert(tasks_.end(), intake.tasks.begin(), intake.tasks.end());
  observeTasks(intake.tasks);
  // The count describes this call alone and replaces the previous one, while the import roots stay
  // as they were when no folder was among the URLs.
  ignoredNonImageNotice_ = intake.unsupportedCount;
  if (!intake.sourceFolders.empty()) importRoots_ = intake.sourceFolders;
  emit changed();
  startPending();
}

void WorkspaceViewModel::observeTasks(const std::vector<KVFileTask*>& tasks) {
  for (KVFileTask* task : tasks) connect(task, &KVFileTask::changed, this, &WorkspaceViewModel::taskDidChange);
}

// Task changes reach the model's observers at most once per interval: the first change opens a
// window, and its end delivers one notification for everything that changed in it.
void WorkspaceViewModel::taskDidChange() {
  // Unlike the settle delay, an open window is not restarted: changes at 0, 50 and 100 ms are
  // delivered together at about 120 ms, and a steady stream of changes cannot postpone the
  // notification.
  if (taskChangeTimer_) return;
  QPointer<WorkspaceViewModel> self(this);
  taskChangeTimer_ = env_.scheduler->schedule(kTaskChangeInterval, [self] {
    if (!self) return;
    self->taskChangeTimer_.reset();
    emit self->changed();
  });
}

void WorkspaceViewModel::clearAll() {
  if (isRunning_) return;
  // The list is emptied before any signal goes out, so observers of changed() and cleared() no
  // longer find the tasks there, while the objects themselves live until the event loop deletes
  // them.
  const std::vector<KVFileTask*> removed = std::move(tasks_);
  tasks_.clear();
  ignoredNonImageNotice_ = 0;
  for (KVFileTask* task : removed) {
    disconnect(task, nullptr, this, nullptr);
    task->deleteLater();
  }
  emit changed();
  emit cleared();
  // Deferred deletions run in the order they were asked for, so this marker goes after the tasks
  // and whatever the observers above let go the same way (the cards); then glibc gives the pages
  // freed at the top of its heaps back to the system, which a large list leaves behind.
  auto* marker = new QObject();
  connect(marker, &QObject::destroyed, [] { malloc_trim(0); });
  marker->deleteLater();
}

void WorkspaceViewModel::removeTask(const QUuid& id) {
  // A partition keeps the removed pointers intact at the end of the vector, where the loop below
  // still needs them, and the remaining tasks keep their order. An unknown id ends here without a
  // signal.
  const auto from = std::stable_partition(tasks_.begin(), tasks_.end(), [&id](KVFileTask* t) { return t->id != id; });
  if (from == tasks_.end()) return;
  for (auto it = from; it != tasks_.end(); ++it) {
    // Once disconnected, a task still being compressed no longer triggers notifications here;
    // after its deletion the run's QPointer is null and compressTask() drops the outcome.
    disconnect(*it, nullptr, this, nullptr);
    (*it)->deleteLater();
  }
  tasks_.erase(from, tasks_.end());
  emit changed();
}

void WorkspaceViewModel::retry(KVFileTask* task) {
  if (!task || (task->status() != KVTaskStatus::failed && task->status() != KVTaskStatus::guardBlocked)) return;
  // startPending() picks tasks by this status, so it must be set before the call below; during a
  // run the task simply waits as queued for finishRun().
  task->setStatus(KVTaskStatus::queued);
  task->setError(std::nullopt);
  task->setGuardReason(std::nullopt);
  startPending();
}

}  // namespace kelvane
