// File-manager request benchmark: a "batch" request over a folder of corpus copies, as the
// file-manager helper sends it.
//
//   kelvane-finder-requests [corpus-folder [copies [max-kB]]]
//
// Prints the planning time (from the request to the capsule being handed over), the run's files per
// second against bare compression calls on the same files with the same number of workers, and the
// peak memory of the process. Copies cycle through the corpus images up to max-kB each (default
// 2,000 copies of images up to 256 kB); the run compresses them in place in a temporary folder, with
// the history in a temporary support folder.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUrlQuery>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "compress_queue.h"
#include "corpus_location.h"
#include "finder_task_runner.h"
#include "heic_path.h"
#include "history_database.h"

namespace {

using namespace kelvane;

QStringList corpusImages(const QString& folder, qint64 maxBytes) {
  QStringList images;
  for (const QString& sub : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    for (const QFileInfo& info : QDir(folder + "/" + sub).entryInfoList(QDir::Files, QDir::Name)) {
      if (info.size() <= maxBytes && rasterExtensions().contains(info.suffix().toLower())) images << info.filePath();
    }
  }
  return images;
}

double peakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const QString corpus =
      argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString::fromStdString(test::corpus_dir().string());
  const int copies = argc > 2 ? std::atoi(argv[2]) : 2000;
  const qint64 maxBytes = (argc > 3 ? std::atoll(argv[3]) : 256) * 1024;
  const QStringList images = corpusImages(corpus, maxBytes);
  if (images.isEmpty() || copies < 1) {
    std::fprintf(stderr, "no corpus images under %s\n", qPrintable(corpus));
    return 2;
  }

  QTemporaryDir work;
  const QString batch = work.filePath("Batch");
  std::uint64_t inputBytes = 0;
  for (int i = 0; i < copies; ++i) {
    const QString source = images[i % images.size()];
    const QString folder = batch + QStringLiteral("/part-%1").arg(i / 100);
    QDir().mkpath(folder);
    QFile::copy(source, folder + QStringLiteral("/%1-").arg(i) + QFileInfo(source).fileName());
    inputBytes += static_cast<std::uint64_t>(QFileInfo(source).size());
  }
  std::printf("%d copies of %lld corpus images up to %lld kB, %.1f MB in all\n", copies,
              static_cast<long long>(images.size()), static_cast<long long>(maxBytes / 1024),
              static_cast<double>(inputBytes) / 1e6);

  // Bare compression calls on the same files, as many at a time as the runner uses.
  const int workers = compressWorkerCount();
  QStringList files;
  for (QDirIterator it(batch, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) files << it.next();
  KVCompressOptions options;
  options.qualityMode = KVQualityMode::smart();
  QThreadPool pool;
  pool.setMaxThreadCount(workers);
  QElapsedTimer bare;
  bare.start();
  for (const QString& path : files) {
    pool.start([path, options] {
      QFile f(path);
      if (f.open(QIODevice::ReadOnly)) (void)compressRoutingHEIC(f.readAll(), QUrl::fromLocalFile(path), options);
    });
  }
  pool.waitForDone();
  const double bareSeconds = static_cast<double>(bare.nsecsElapsed()) / 1e9;

  const KVArchiveStore store{[root = work.filePath("support")] { return root; }};
  KVHistoryDatabaseRegistry registry;
  KVDirectorySettingsStore directory;
  directory.loadSaveDirectory = [&] { return std::optional<QUrl>(QUrl::fromLocalFile(work.filePath("saved"))); };
  directory.saveSaveDirectory = [](const std::optional<QUrl>&) {};
  directory.loadRightClickMode = [] { return KVRightClickSaveMode::overwriteInPlace; };
  directory.saveRightClickMode = [](KVRightClickSaveMode) {};
  KVRetentionSettings retention{[] { return 30; }, [](int) {}};
  FinderTaskRunner::Services services{KVTaskArchive(store, registry.open(store), KVHistorySource::finder),
                                      retention,
                                      directory,
                                      [workers] { return workers; },
                                      &Clock::system(),
                                      &Scheduler::system()};
  QElapsedTimer clock;
  qint64 presentedAt = -1;
  std::shared_ptr<KVCapsuleViewModel> capsule;
  FinderTaskRunner runner(std::move(services), [&](const std::shared_ptr<KVCapsuleViewModel>& c) {
    presentedAt = clock.nsecsElapsed();
    capsule = c;
  });
  QUrl request("kelvane://batch");
  QUrlQuery query;
  query.addQueryItem("path", QString::fromLatin1(QUrl::toPercentEncoding(batch)));
  request.setQuery(query);

  QObject::connect(&runner, &FinderTaskRunner::taskFinished, &app, &QCoreApplication::quit);
  clock.start();
  if (!runner.handle(request)) {
    std::fprintf(stderr, "the request was refused\n");
    return 1;
  }
  const qint64 returnedAt = clock.nsecsElapsed();
  app.exec();
  const double runSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;

  std::printf("planning: request to capsule %.1f ms, request to return %.1f ms (%d files planned)\n",
              static_cast<double>(presentedAt) / 1e6, static_cast<double>(returnedAt) / 1e6, capsule->total());
  std::printf("run: %.2f s, %.1f files/s (done %d, skipped %d, failed %d, saved %.1f MB)\n", runSeconds,
              capsule->total() / runSeconds, capsule->done(), capsule->skippedCount(), capsule->failedCount(),
              static_cast<double>(capsule->savedBytes()) / 1e6);
  std::printf("bare compression calls: %.2f s, %.1f files/s with %d workers (run/bare: %.2f)\n", bareSeconds,
              files.size() / bareSeconds, workers, runSeconds / bareSeconds);
  std::printf("peak memory: %.1f MB\n", peakMegabytes());
  return 0;
}
