// The child of the in-place kill test: runs the file-manager request flow over <home>/finder (in
// place), converts <home>/convert to WebP, then scans the watched folder <home>/watched, all over
// the archive in <home>/data/Kelvane, and prints "done" when everything finished. The parent kills
// it at some moment in between. A second argument "fail-sync" or "fail-rename" makes the first
// file sync or rename of the guarded writes fail once.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "auto_compress_processor.h"
#include "finder_task_runner.h"
#include "processed_ledger.h"
#include "task_archive.h"

using namespace kelvane;

namespace {

// Sorting by name queues the files in the same order on each run over equal folders. Files are not
// filtered by type, and a missing folder gives an empty list.
QList<QUrl> imagesIn(const QString& folder) {
  QList<QUrl> urls;
  const QDir dir(folder);
  for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) urls << QUrl::fromLocalFile(dir.filePath(name));
  return urls;
}

// An empty or unknown fault name leaves the live steps unchanged.
KVWriteSteps stepsFor(const QString& fault) {
  KVWriteSteps steps = KVWriteSteps::live();
  // The steps are copied into two archives and a writer. Sharing one flag makes the fault strike
  // once in the whole process, not once per copy, and the atomic exchange lets a single caller
  // take it even when threads write at the same time.
  auto armed = std::make_shared<std::atomic<bool>>(true);
  if (fault == QLatin1String("fail-sync")) {
    steps.syncFile = [armed, live = steps.syncFile](int fd) { return armed->exchange(false) ? EIO : live(fd); };
  } else if (fault == QLatin1String("fail-rename")) {
    // Replace and publish share the flag, so whichever rename comes first fails with EIO, without
    // touching the files, and later ones go through.
    steps.replace = [armed, live = steps.replace](const QString& from, const QString& to) {
      return armed->exchange(false) ? EIO : live(from, to);
    };
    steps.publish = [armed, live = steps.publish](const QString& from, const QString& to) {
      return armed->exchange(false) ? EIO : live(from, to);
    };
  }
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: %s <home> [fail-sync|fail-rename]\n", argv[0]);
    return 2;
  }
  const QString home = args.at(1);
  // value() gives an empty string when the second argument is absent, where at() would be out of
  // range.
  const KVWriteSteps steps = stepsFor(args.value(2));
  const KVArchiveStore store{[root = home + QStringLiteral("/data/Kelvane")] { return root; }};
  KVHistoryDatabaseRegistry registry;
  const auto db = registry.open(store);
  if (!db) return 3;

  // Fixed answers and savers that do nothing keep the run independent of stored folder settings,
  // and leave those unchanged.
  KVDirectorySettingsStore directories;
  directories.loadSaveDirectory = [] { return std::optional<QUrl>(); };
  directories.saveSaveDirectory = [](const std::optional<QUrl>&) {};
  directories.loadRightClickMode = [] { return KVRightClickSaveMode::overwriteInPlace; };
  directories.saveRightClickMode = [](KVRightClickSaveMode) {};
  FinderTaskRunner::Services services{KVTaskArchive(store, db, KVHistorySource::finder, steps),
                                      KVRetentionSettings{[] { return 30; }, [](int) {}},
                                      directories,
                                      [] { return 2; },
                                      &Clock::system(),
                                      &Scheduler::system()};
  // Declared before the runner, so it outlives it, and holds a reference to each capsule until
  // main returns.
  std::vector<std::shared_ptr<KVCapsuleViewModel>> capsules;
  FinderTaskRunner runner(std::move(services),
                          [&](const std::shared_ptr<KVCapsuleViewModel>& c) { capsules.push_back(c); });

  int finished = 0;
  QObject::connect(&runner, &FinderTaskRunner::taskFinished, [&] {
    // The first signal ends the compression batch and starts the conversion. The second ends the
    // conversion, and only then does the scan run, inside this handler.
    if (++finished == 1) {
      runner.convertImagesToWebP(imagesIn(home + QStringLiteral("/convert")));
      return;
    }
    const KVAutoCompressProcessor processor(KVTaskArchive(store, db, KVHistorySource::automatic, steps),
                                            KVSafeWriter(steps));
    KVProcessedLedger ledger;
    const KVScanCounts counts = processor.scanFolder(QUrl::fromLocalFile(home + QStringLiteral("/watched")), ledger);
    std::printf("done watched compressed=%d skipped=%d failed=%d\n", counts.compressed, counts.skipped, counts.failed);
    // Output to a pipe is buffered, so it is flushed to reach the parent even if the child is
    // killed while shutting down.
    std::fflush(stdout);
    app.quit();
  });
  // Started from inside the event loop, because app.exit(4) would have no effect before exec()
  // runs.
  QTimer::singleShot(0, [&] {
    if (!runner.compressImages(imagesIn(home + QStringLiteral("/finder")))) app.exit(4);
  });
  return app.exec();
}
