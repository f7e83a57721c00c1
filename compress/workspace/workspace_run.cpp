// The workspace's runs: queued tasks are compressed by one child coroutine each, at most
// `workerCount` of them past the semaphore at a time; the engine works on the compression pool
// while the GUI thread keeps the tasks.
#include "workspace_model.h"

#include "async_semaphore.h"
#include "compress_queue.h"
#include "l10n.h"
#include "log.h"

namespace kelvane {

void WorkspaceViewModel::startPending() {
  if (isRunning_) return;
  std::vector<KVFileTask*> pending;
  for (KVFileTask* task : tasks_)
    if (task->status() == KVTaskStatus::queued) pending.push_back(task);
  if (!pending.empty()) runBatch(pending);
}

void WorkspaceViewModel::runBatch(const std::vector<KVFileTask*>& pending) {
  setIsRunning(true);
  std::vector<QPointer<KVFileTask>> children;
  for (KVFileTask* task : pending) {
    task->setStatus(KVTaskStatus::queued);
    task->setError(std::nullopt);
    task->setGuardReason(std::nullopt);
    children.emplace_back(task);
  }
  // One set of options for the whole run: a settings change during the run affects the next one.
  const KVCompressOptions options{qualityMode_, outputFormat_};
  runTask_.emplace(runTasks(std::move(children), options));
}

QCoro::Task<> WorkspaceViewModel::runTasks(std::vector<QPointer<KVFileTask>> pending, KVCompressOptions options) {
  QPointer<WorkspaceViewModel> self(this);
  AsyncSemaphore semaphore(std::max(1, env_.engine.workerCount()));
  // Every child starts at once and queues on the semaphore in list order.
  std::vector<QCoro::Task<>> children;
  children.reserve(pending.size());
  for (const auto& task : pending) children.push_back(runChild(semaphore, task, options));
  for (auto& child : children) co_await child;
  if (self) self->finishRun();
}

// One child of a run: waits for a permit, compresses its task, and hands the permit back whatever
// came of it.
QCoro::Task<> WorkspaceViewModel::runChild(AsyncSemaphore& semaphore, QPointer<KVFileTask> task,
                                           KVCompressOptions options) {
  QPointer<WorkspaceViewModel> self(this);
  co_await semaphore.wait();
  if (self && task) {
    auto job = compressTask(task, options);
    co_await job;
  }
  semaphore.signal();
}

QCoro::Task<> WorkspaceViewModel::compressTask(QPointer<KVFileTask> task, KVCompressOptions options) {
  if (!task) co_return;
  QPointer<WorkspaceViewModel> self(this);
  task->appliedOptions = options;
  task->setStatus(KVTaskStatus::compressing);
  const QUrl source = task->sourceURL;
  const KVWorkspaceEngine engine = env_.engine;
  // The task is named: g++ 12 ends the closure too early when a temporary task is awaited in the
  // same expression that makes it, and the pool job then reads freed memory.
  auto job = runOnCompressQueue([source, options, engine] { return compressWorkspaceFile(source, options, engine); });
  KVJobOutcome outcome = co_await job;
  if (!self || !task) co_return;
  switch (outcome.kind) {
    case KVJobOutcome::Kind::done:
      task->compressedData = std::move(outcome.data);
      task->setResult(std::move(outcome.result));
      task->setStatus(KVTaskStatus::done);
      break;
    case KVJobOutcome::Kind::failed:
      task->setError(std::move(outcome.error));
      task->setStatus(KVTaskStatus::failed);
      break;
    case KVJobOutcome::Kind::guardBlocked:
      task->setGuardReason(outcome.guardReason);
      task->setStatus(KVTaskStatus::guardBlocked);
      break;
  }
}

void WorkspaceViewModel::finishRun() {
  setIsRunning(false);
  requeueStaleTasks();
  for (const KVFileTask* task : tasks_) {
    if (task->status() == KVTaskStatus::queued) {
      startPending();
      return;
    }
  }
  if (isRecompressing_) {
    isRecompressing_ = false;
    recompressTotal_ = 0;
    frozenDashboard_.reset();
    emit changed();
    announceRecompressDone();
  }
}

void WorkspaceViewModel::announceRecompressDone() {
  using Kind = KVQualityMode::Kind;
  if (qualityMode_.kind != Kind::custom && qualityMode_.kind != Kind::targetSize) return;
  const QString text = l10n::localizedString(QStringLiteral("desktop.quality.recompressDone"));
  appLog(KVLogLevel::info, QStringLiteral("recompression finished: %1").arg(text), QStringLiteral("workspace"));
  emit recompressAnnounced(text);
}

}  // namespace kelvane
