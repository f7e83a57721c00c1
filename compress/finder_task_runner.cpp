/*
 * Turns file-manager requests into background tasks and sees each one through to its history
 * record. handle picks an entry method by the URL's host; the entry methods plan the files, and
 * start removes duplicates, presents a capsule and launches runFinderTask. That coroutine notes
 * the run in the archive, starts one child per file and closes with finishFinderTask. The children
 * do their file work on the compression pool but share the counter and record list on the GUI
 * thread, so these need no lock. The run must be noted before any child starts, since children
 * refer to it by ordinal.
 */
#include "finder_task_runner.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrlQuery>
#include <QUuid>

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "async_semaphore.h"
#include "compress_queue.h"
#include "durable_file.h"
#include "file_task.h"
#include "l10n.h"
#include "log.h"

namespace kelvane {

namespace {

const QString kCategory = QStringLiteral("finder");

void finderLog(KVLogLevel level, const QString& message) { appLog(level, message, kCategory); }

// The suffix alone decides, in any case: photo.JPG is looked up as jpg. The contents are not read
// here.
bool isSupportedImage(const QString& path) { return rasterExtensions().contains(QFileInfo(path).suffix().toLower()); }

bool isAbsoluteLocal(const QUrl& url) { return url.isLocalFile() && QDir::isAbsolutePath(url.toLocalFile()); }

QString cleanPathOf(const QUrl& url) { return QDir::cleanPath(url.toLocalFile()); }

// One entry per absolute local path, in order, its backup named after the file.
std::vector<PlannedFile> planImages(const QList<QUrl>& images) {
  std::vector<PlannedFile> plan;
  for (const QUrl& url : images) {
    if (!isAbsoluteLocal(url)) continue;
    const QString path = cleanPathOf(url);
    // Images of one name from different folders get the same backup name at this point;
    // distinctPlan separates them later.
    plan.push_back({QUrl::fromLocalFile(path), QFileInfo(path).fileName()});
  }
  return plan;
}

// What one run needs, copied into its coroutine so that it outlives the runner.
struct TaskSpec {
  explicit TaskSpec(KVTaskArchive history) : archive(std::move(history)) {}
  KVTaskArchive archive;
  QString taskID;
  KVArchivedTaskKind kind = KVArchivedTaskKind::single;
  QString displayName;
  std::vector<PlannedFile> plan;
  KVCompressOptions options;
  KVRetentionSettings retention;
  int workerCount = 1;
  KVRightClickSaveMode saveMode = KVRightClickSaveMode::overwriteInPlace;
  QUrl saveFolder;
  bool convert = false;
  // Borrowed, unlike the copied members: the clock must outlive the task. It is null until start
  // sets it, and finishing the task uses it without a check.
  const Clock* clock = nullptr;
};

struct ProgressCounter {
  int done = 0;
  std::uint64_t saved = 0;
};

// One child of a task: waits for a permit, processes its file on the compression pool, reports
// progress to the capsule and hands the permit back.
QCoro::Task<> runChild(AsyncSemaphore& semaphore, PlannedFile file, std::optional<int> ordinal, const TaskSpec& spec,
                       ProgressCounter& counter, std::vector<KVArchivedFile>& records, KVCapsuleViewModel& capsule) {
  co_await semaphore.wait();
  auto job = runOnCompressQueue([file, ordinal, id = spec.taskID, options = spec.options, archive = spec.archive,
                                 mode = spec.saveMode, folder = spec.saveFolder, convert = spec.convert] {
    return processPlannedFile(file, id, options, archive, mode, folder, convert, ordinal);
  });
  KVArchivedFile record;
  try {
    record = co_await job;
  } catch (...) {
    record = {cleanPathOf(file.sourceURL),
              std::nullopt,
              0,
              0,
              KVArchivedFileStatus::failed,
              l10n::localizedString(QStringLiteral("desktop.note.processFailed")),
              std::nullopt,
              std::nullopt};
  }
  // Failed and skipped files count as done too, so the capsule reaches its total.
  ++counter.done;
  // The sizes are unsigned, so a larger output must be kept out of the subtraction. The running
  // figure therefore ignores growth while the final one nets it: 1000 to 400 and 1000 to 1200 show
  // 600 here, but 2000 - 1600 = 400 in the closing log line.
  if (record.status == KVArchivedFileStatus::done && record.outputSize < record.inputSize)
    counter.saved += record.inputSize - record.outputSize;
  // Set here on the GUI thread, not posted: a late update could otherwise land after the finish
  // and overwrite its figures.
  capsule.setDone(counter.done);
  capsule.setSavedBytes(counter.saved);
  records.push_back(std::move(record));
  semaphore.signal();
}

void finishFinderTask(const TaskSpec& spec, std::vector<KVArchivedFile> records, KVCapsuleViewModel& capsule) {
  std::uint64_t totalInput = 0;
  std::uint64_t totalOutput = 0;
  bool anyRestorable = false;
  int doneCount = 0;
  for (const KVArchivedFile& file : records) {
    totalInput += file.inputSize;
    totalOutput += file.outputSize;
    if (file.status == KVArchivedFileStatus::done) {
      ++doneCount;
      if (file.backupRelPath) anyRestorable = true;
    }
  }
  // A conversion replaces its source whatever the save mode, so it does not count as mere copies
  // even when a save folder is set.
  const bool copiesOnly = spec.saveMode == KVRightClickSaveMode::toSaveDirectory && !spec.convert;
  // The check for empty is needed because all_of is true for an empty list.
  const bool allSkipped = !records.empty() && std::all_of(records.begin(), records.end(), [](const KVArchivedFile& f) {
    return f.status == KVArchivedFileStatus::skipped;
  });

  KVArchivedTask task;
  task.id = spec.taskID;
  task.createdAt = spec.clock->now();
  task.kind = spec.kind;
  task.displayName = spec.displayName;
  // `records` is empty after this move, so the totals and flags above have to be worked out first.
  task.files = std::move(records);
  task.totalInput = totalInput;
  task.totalOutput = totalOutput;
  task.restorable = !task.files.empty() && !copiesOnly && anyRestorable;
  task.source = KVHistorySource::manual;  // recorded under the archive's own source

  const QString planned = QString::number(spec.plan.size());
  // A run that changed nothing is taken out of the archive again instead of being recorded.
  if (allSkipped) {
    spec.archive.deleteTask(spec.taskID);
    finderLog(KVLogLevel::info, QStringLiteral("右键任务全跳过 id=%1 文件数=%2，不入回收站").arg(spec.taskID, planned));
  } else if (const auto recorded = spec.archive.record(task); !recorded) {
    finderLog(
        KVLogLevel::error,
        QStringLiteral("右键任务记录写盘失败 id=%1 — %2").arg(spec.taskID, recorded.error().localizedDescription()));
  } else {
    const std::uint64_t saved = totalOutput > totalInput ? 0 : totalInput - totalOutput;
    finderLog(KVLogLevel::info, QStringLiteral("右键任务完成 id=%1 成功=%2/%3 节省=%4B")
                                    .arg(spec.taskID, QString::number(doneCount), planned, QString::number(saved)));
  }
  // Retention is loaded now, so a setting changed while the task ran already applies. The capsule
  // gets its final figures even when recording failed.
  spec.archive.purgeExpired(spec.retention.load(), spec.clock->now());
  capsule.finish(task);
}

// The run as it is recorded before any file is touched: every planned file with the backup it will
// get (none when copies go to the save folder) and its present size.
KVArchivedTask plannedTask(const TaskSpec& spec) {
  const bool backups = spec.saveMode == KVRightClickSaveMode::overwriteInPlace || spec.convert;
  KVArchivedTask task;
  task.id = spec.taskID;
  task.createdAt = spec.clock->now();
  task.kind = spec.kind;
  task.displayName = spec.displayName;
  task.source = KVHistorySource::manual;  // recorded under the archive's own source
  // The entries keep the order of the plan, because a child's ordinal is its index there. A file
  // that cannot be read is still listed, with size 0, as leaving it out would shift the ordinals
  // after it.
  for (const PlannedFile& file : spec.plan) {
    KVArchivedFile f;
    f.sourcePath = cleanPathOf(file.sourceURL);
    if (backups) f.backupRelPath = file.relPath;
    struct stat st {};
    if (::stat(QFile::encodeName(f.sourcePath).constData(), &st) == 0)
      f.inputSize = static_cast<std::uint64_t>(st.st_size);
    // Until a real outcome replaces it, the entry describes an untouched file: failed, with output
    // equal to input, so the planned run claims no savings.
    f.outputSize = f.inputSize;
    f.status = KVArchivedFileStatus::failed;
    task.totalInput += f.inputSize;
    task.files.push_back(std::move(f));
  }
  task.totalOutput = task.totalInput;
  return task;
}

QCoro::Task<> runFinderTask(TaskSpec spec, std::shared_ptr<KVCapsuleViewModel> capsule,
                            QPointer<FinderTaskRunner> runner, std::function<void(const QString&)> done) {
  ProgressCounter counter;
  // At least one permit is given out; with none, no child would ever start.
  AsyncSemaphore semaphore(std::max(1, spec.workerCount));
  std::vector<KVArchivedFile> records;
  records.reserve(spec.plan.size());
  // The run is on record before the first file is touched, so a kill at any later moment leaves
  // a pending run that the next start mends. Without a database the run goes untracked.
  const bool tracked = spec.archive.db() != nullptr;
  if (tracked) {
    // If the run cannot be noted, no file is touched. Each planned file gets a failed record
    // instead, and the task still finishes in the usual way so that the capsule and the runner
    // hear of it.
    if (const auto begun = spec.archive.beginRun(plannedTask(spec)); !begun) {
      finderLog(KVLogLevel::error, QStringLiteral("右键任务无法记录，未处理任何文件 id=%1 — %2")
                                       .arg(spec.taskID, begun.error().localizedDescription()));
      for (const PlannedFile& file : spec.plan)
        records.push_back({cleanPathOf(file.sourceURL), std::nullopt, 0, 0, KVArchivedFileStatus::failed,
                           l10n::localizedString(QStringLiteral("desktop.note.historyWriteFailed")), std::nullopt,
                           std::nullopt});
      capsule->setDone(static_cast<int>(records.size()));
      finishFinderTask(spec, std::move(records), *capsule);
      if (runner) done(spec.taskID);
      co_return;
    }
  }
  std::vector<QCoro::Task<>> children;
  children.reserve(spec.plan.size());
  for (std::size_t i = 0; i < spec.plan.size(); ++i) {
    const std::optional<int> ordinal = tracked ? std::optional<int>(static_cast<int>(i)) : std::nullopt;
    // A QCoro task runs at once up to its first suspension, so this loop sets the children going
    // and the permits limit how many work at a time. The awaits below merely collect them.
    children.push_back(runChild(semaphore, spec.plan[i], ordinal, spec, counter, records, *capsule));
  }
  for (auto& child : children) co_await child;
  // Records are in the order the files finished.
  finishFinderTask(spec, std::move(records), *capsule);
  // The runner may have been destroyed meanwhile; the files and the history are complete by then,
  // and just the notification is dropped.
  if (runner) done(spec.taskID);
}

}  // namespace

FinderTaskRunner::Services FinderTaskRunner::Services::live() {
  // The worker count is passed as a function, so each task asks for it anew when it starts.
  return {KVTaskArchive::live(KVHistorySource::finder),
          KVRetentionSettings::live(),
          KVDirectorySettingsStore::live(),
          compressWorkerCount,
          &Clock::system(),
          &Scheduler::system()};
}

FinderTaskRunner::FinderTaskRunner(Services services, Present present, QObject* parent)
    : QObject(parent), services_(std::move(services)), present_(std::move(present)) {}

QList<QUrl> FinderTaskRunner::requestItems(const QUrl& url) {
  QList<QUrl> items;
  int dropped = 0;
  // Repeated path items are read in order, with escapes decoded: path=%2Fa%2Fb%20c.png&path=d.png
  // yields "/a/b c.png" and counts d.png as dropped. Empty values are passed over without being
  // counted.
  for (const QString& value : QUrlQuery(url).allQueryItemValues(QStringLiteral("path"), QUrl::FullyDecoded)) {
    if (value.isEmpty()) continue;
    // Only absolute local paths: a relative one would resolve against our working folder.
    if (!value.startsWith(QLatin1Char('/'))) {
      ++dropped;
      continue;
    }
    items.push_back(QUrl::fromLocalFile(QDir::cleanPath(value)));
  }
  if (dropped > 0) finderLog(KVLogLevel::warn, QStringLiteral("请求中 %1 项不是绝对本地路径，已忽略").arg(dropped));
  return items;
}

bool FinderTaskRunner::handle(const QUrl& url) {
  if (url.scheme() != QLatin1String("kelvane")) return false;
  if (!url.isValid()) return false;
  const QString host = url.host();
  const QList<QUrl> items = requestItems(url);
  if (items.isEmpty() || host.isEmpty()) return false;
  // The suffix filter serves the two image hosts. A batch request gets the unfiltered items, since
  // folders have no image suffix.
  QList<QUrl> images;
  for (const QUrl& item : items)
    if (isSupportedImage(item.toLocalFile())) images.push_back(item);
  if (host == QLatin1String("compress")) return compressImages(images);
  if (host == QLatin1String("towebp")) return convertImagesToWebP(images);
  if (host == QLatin1String("batch")) return compressFolders(items);
  return false;
}

std::vector<PlannedFile> FinderTaskRunner::planFolder(const QUrl& folder) {
  std::vector<PlannedFile> plan;
  if (!isAbsoluteLocal(folder)) return plan;
  const QString root = cleanPathOf(folder);
  const QString rootName = QFileInfo(root).fileName();
  // Hidden entries are neither listed nor descended into, links neither followed nor taken.
  QDirIterator it(root, QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  QStringList paths;
  while (it.hasNext()) {
    const QString path = it.next();
    if (!it.fileInfo().isFile() || !isSupportedImage(path)) continue;
    // Whole path parts are compared, so output in a "_compressed" folder is not compressed again,
    // while a folder called "my_compressed" is still searched.
    if (path.split(QLatin1Char('/')).contains(QLatin1String("_compressed"))) continue;
    paths.push_back(path);
  }
  // The chosen folder may itself lie inside a "_compressed" folder.
  if (root.split(QLatin1Char('/')).contains(QLatin1String("_compressed"))) paths.clear();
  // The directory iterator promises no order; sorting makes the plan, and with it the ordinals,
  // repeatable.
  paths.sort();
  // "/" already ends in a slash, and "//" would match no path. For the root /data/Pics, the file
  // /data/Pics/a/b.png gets the backup name Pics/a/b.png.
  const QString prefix = root == QLatin1String("/") ? root : root + QLatin1Char('/');
  for (const QString& path : paths) {
    const QString rel =
        path.startsWith(prefix) ? rootName + QLatin1Char('/') + path.mid(prefix.size()) : QFileInfo(path).fileName();
    plan.push_back({QUrl::fromLocalFile(path), rel});
  }
  return plan;
}

// Keeps the first of several entries for one file. Files are told apart by device and inode, and
// stat follows links, so a hard link or symbolic link to a listed file is dropped too. Paths that
// stat cannot read are compared as text and stay in the plan once.
std::vector<PlannedFile> FinderTaskRunner::distinctPlan(std::vector<PlannedFile> plan) {
  std::vector<PlannedFile> kept;
  std::set<std::pair<dev_t, ino_t>> identities;
  std::set<QString> unreadable;
  std::set<QString> relPaths;
  for (PlannedFile& file : plan) {
    const QString path = cleanPathOf(file.sourceURL);
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
      if (!identities.insert({st.st_dev, st.st_ino}).second) continue;
    } else if (!unreadable.insert(path).second) {
      continue;
    }
    // Two files of one name must not share a backup.
    if (!relPaths.insert(file.relPath).second) {
      const QFileInfo rel(file.relPath);
      // For a bare name QFileInfo gives "." as the path, so the folder is left empty to avoid a
      // "./" in front of the backup name.
      const QString folder = file.relPath.contains(QLatin1Char('/')) ? rel.path() + QLatin1Char('/') : QString();
      for (int n = 1; n <= durable_file::kMaxNumberedNames; ++n) {
        const QString candidate = folder + durable_file::numberedFileName(rel.fileName(), n);
        if (relPaths.insert(candidate).second) {
          file.relPath = candidate;
          break;
        }
      }
    }
    kept.push_back(std::move(file));
  }
  return kept;
}

QString FinderTaskRunner::makeTaskID() const {
  return services_.archive.drawTaskID([this] {
    // The ID is the local time to the second plus four hex digits of a random UUID, which tell
    // apart tasks started within the same second.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(services_.clock->now().time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyyMMdd-HHmmss")) + QLatin1Char('-') +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(4);
  });
}

bool FinderTaskRunner::compressImages(const QList<QUrl>& images) {
  std::vector<PlannedFile> plan = planImages(images);
  return !plan.empty() && start(Entry::images, std::move(plan), 0, QString());
}

bool FinderTaskRunner::convertImagesToWebP(const QList<QUrl>& images) {
  std::vector<PlannedFile> plan = planImages(images);
  return !plan.empty() && start(Entry::webp, std::move(plan), 0, QString());
}

bool FinderTaskRunner::compressFolders(const QList<QUrl>& folders) {
  QList<QUrl> local;
  for (const QUrl& url : folders)
    if (isAbsoluteLocal(url)) local.push_back(url);
  if (local.isEmpty()) return false;
  std::vector<PlannedFile> plan;
  for (const QUrl& folder : local) {
    std::vector<PlannedFile> part = planFolder(folder);
    plan.insert(plan.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  const QString firstName = QFileInfo(cleanPathOf(local.front())).fileName();
  // A request without any images still counts as handled. It shows a capsule that says so, but
  // gets no task ID, no history record and no taskFinished signal.
  if (plan.empty()) {
    auto capsule = std::make_shared<KVCapsuleViewModel>(firstName, *services_.scheduler);
    capsule->finishEmpty();
    present_(capsule);
    return true;
  }
  return start(Entry::folders, std::move(plan), static_cast<int>(local.size()),
               local.size() == 1 ? firstName : QString());
}

bool FinderTaskRunner::start(Entry entry, std::vector<PlannedFile> plan, int itemCount, const QString& singleName) {
  // Duplicates go first because the name and the count depend on what is left. One image given
  // twice is named after its file, three different images get the text with 3, and two folders the
  // text with 2.
  plan = distinctPlan(std::move(plan));
  // One image (once the same file named twice counts once) is named after itself.
  const QString name = entry != Entry::folders && plan.size() == 1
                           ? QFileInfo(cleanPathOf(plan.front().sourceURL)).fileName()
                           : singleName;
  TaskSpec spec(services_.archive);
  spec.kind = entry == Entry::folders ? KVArchivedTaskKind::folder : KVArchivedTaskKind::single;
  spec.convert = entry == Entry::webp;
  spec.options.qualityMode = KVQualityMode::smart();
  spec.options.outputFormat = spec.convert ? KVOutputFormat::webp : KVOutputFormat::keep;
  const int count = entry == Entry::folders ? itemCount : static_cast<int>(plan.size());
  const char* key = entry == Entry::images ? "desktop.finderTask.images"
                    : entry == Entry::webp ? "desktop.finderTask.imagesToWebp"
                                           : "desktop.finderTask.folders";
  spec.displayName = !name.isEmpty() ? name : l10n::localizedString(QString::fromLatin1(key), {QString::number(count)});
  spec.taskID = makeTaskID();
  spec.plan = std::move(plan);

  finderLog(KVLogLevel::info, QStringLiteral("右键任务开始 id=%1 kind=%2 文件数=%3 输出格式=%4 webpDelete=%5")
                                  .arg(spec.taskID, storedText(spec.kind), QString::number(spec.plan.size()),
                                       spec.convert ? QStringLiteral("webp") : QStringLiteral("keep"),
                                       spec.convert ? QStringLiteral("true") : QStringLiteral("false")));

  auto capsule = std::make_shared<KVCapsuleViewModel>(spec.displayName, *services_.scheduler);
  capsule->start(static_cast<int>(spec.plan.size()));
  present_(capsule);

  // Worker count, save mode and folder are fixed here for the whole run, so later changes to them
  // affect the next task.
  spec.retention = services_.retention;
  spec.workerCount = services_.workerCount();
  spec.saveMode = services_.directoryStore.loadRightClickMode();
  spec.saveFolder = services_.directoryStore.loadSaveDirectory().value_or(KVOutputPlanner::defaultSaveDirectory());
  spec.clock = services_.clock;

  // Counted before the launch: when the run cannot be noted, the coroutine finishes without
  // suspending, and taskDone is called before runFinderTask returns. For the same reason the
  // capsule is presented first.
  ++running_;
  QPointer<FinderTaskRunner> self(this);
  // Runs on by itself; the coroutine frame owns everything it uses.
  runFinderTask(std::move(spec), std::move(capsule), self, [self](const QString& id) {
    if (self) self->taskDone(id);
  });
  return true;
}

void FinderTaskRunner::taskDone(const QString& taskID) {
  // Lowered before the callback and the signal, so that listeners find this task no longer counted
  // as running.
  --running_;
  if (onTaskFinished) onTaskFinished();
  emit taskFinished(taskID);
}

}  // namespace kelvane
