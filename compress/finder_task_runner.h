// File-manager requests become compression tasks here: a kelvane: URL from the file-manager helper
// (host compress, towebp or batch, one "path" item per selected entry) or the compress-selection
// hot key's list. The runner plans the files (folders walked, hidden entries and anything under a
// "_compressed" folder left out, each file once), shows a progress capsule, processes the files on
// the compression pool under its own semaphore, records the task in the history with the backups
// of the replaced originals (as pending before the first file is touched, complete at the end),
// and purges expired backups. Entry points run on the GUI thread and
// return once the task has started.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

#include "capsule_view_model.h"
#include "clock.h"
#include "directory_settings.h"
#include "finder_file.h"
#include "task_archive.h"

namespace kelvane {

class FinderTaskRunner : public QObject {
  Q_OBJECT
 public:
  // Shows a capsule; the application's form also wires its view-record action.
  using Present = std::function<void(const std::shared_ptr<KVCapsuleViewModel>&)>;

  struct Services {
    KVTaskArchive archive;
    KVRetentionSettings retention;
    KVDirectorySettingsStore directoryStore;
    std::function<int()> workerCount;
    const Clock* clock = nullptr;
    Scheduler* scheduler = nullptr;

    // The finder archive over the default store, the live preferences, the machine's worker count
    // and the system clock.
    static Services live();
  };

  FinderTaskRunner(Services services, Present present, QObject* parent = nullptr);

  // Called after every task, once the history has been written.
  std::function<void()> onTaskFinished;

  // A request URL: true when a task started or the empty capsule was shown; false when the request
  // was refused or held nothing to do (the caller logs that).
  bool handle(const QUrl& url);
  // False for an empty list (after dropping entries that are not absolute local paths), else true.
  bool compressImages(const QList<QUrl>& images);
  bool convertImagesToWebP(const QList<QUrl>& images);
  bool compressFolders(const QList<QUrl>& folders);

  // The absolute local paths named by the request's "path" items, in order; relative paths and
  // other URLs are dropped.
  static QList<QUrl> requestItems(const QUrl& url);
  // The supported images below a folder, in path order, named "<folder>/<path below it>".
  static std::vector<PlannedFile> planFolder(const QUrl& folder);
  // Keeps the first of entries that are the same file (device and inode; the cleaned path for
  // files that cannot be read) and numbers clashing backup names ("a.png", "a-1.png").
  static std::vector<PlannedFile> distinctPlan(std::vector<PlannedFile> plan);
  // "yyyyMMdd-HHmmss-XXXX", drawn again while the history or the Originals folder knows it.
  QString makeTaskID() const;

  int runningTaskCount() const { return running_; }

 signals:
  void taskFinished(const QString& taskID);

 private:
  enum class Entry { images, webp, folders };
  bool start(Entry entry, std::vector<PlannedFile> plan, int itemCount, const QString& singleName);
  void taskDone(const QString& taskID);

  Services services_;
  Present present_;
  int running_ = 0;
};

}  // namespace kelvane
