// Watched-folder benchmark and driver.
//
//   kelvane-watch [corpus-folder [files]]
//                                   the figures: delay from close() of a new image to the watcher's
//                                   call (quiet period plus queueing), start time and watch count on
//                                   a tree of 10,000 folders, files per second through the processor
//   kelvane-watch --run FOLDER      watches FOLDER and compresses what arrives, as a watched folder
//                                   does, one line per file, until stdin closes
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "auto_compress_processor.h"
#include "corpus_location.h"
#include "directory_watcher.h"
#include "serial_queue.h"

namespace {

using namespace kelvane;
using Steady = std::chrono::steady_clock;

// Converting to a floating-point duration keeps the fraction, so 1,500 microseconds come out as
// 1.5 rather than being cut to 1.
double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Looks exactly one level down: images lying directly in the corpus folder, or two levels deep,
// are not picked up. Both listings are sorted by name, so the same corpus gives the same order on
// each run, which the sampling in processorThroughput relies on to pick the same files.
QStringList corpusImages(const QString& folder) {
  QStringList images;
  for (const QString& sub : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    for (const QString& name : QDir(folder + "/" + sub).entryList(QDir::Files, QDir::Name)) {
      const QString path = folder + "/" + sub + "/" + name;
      if (KVAutoCompressProcessor::isCandidate(QUrl::fromLocalFile(path))) images << path;
    }
  }
  return images;
}

void closeToCallDelay() {
  QTemporaryDir dir;
  // The mutex and the pointer are declared before the watcher and captured by reference in its
  // callback, so they are destroyed after it. The pointer leads to the promise of the current
  // round, or is null when no round is waiting.
  std::mutex lock;
  std::promise<Steady::time_point>* waiting = nullptr;
  KVDirectoryWatcher watcher(
      "bench", QUrl::fromLocalFile(dir.path()),
      [&](const std::vector<QUrl>&) {
        std::lock_guard guard(lock);
        // A promise accepts only one value and throws on a second. Clearing the pointer under the
        // same lock means that a further call for the same file finds null and is ignored.
        if (waiting) waiting->set_value(Steady::now());
        waiting = nullptr;
      },
      [](const QString& e) { std::cerr << e.toStdString() << "\n"; });
  if (!watcher.start()) return;
  std::vector<double> samples;
  for (int i = 0; i < 20; ++i) {
    std::promise<Steady::time_point> arrived;
    auto future = arrived.get_future();
    {
      std::lock_guard guard(lock);
      // The promise must be in place before the file is created; otherwise a call that came early
      // would find null and the round would wait out its full five seconds.
      waiting = &arrived;
    }
    QFile f(dir.filePath(QString("img-%1.png").arg(i)));
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray(64 * 1024, 'x'));
    f.close();
    // Taken after close() returns, so creating and writing the 64 KiB are not part of the delay.
    const auto closed = Steady::now();
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      std::cerr << "no call within 5 s\n";
      return;
    }
    samples.push_back(ms(future.get() - closed));
  }
  std::sort(samples.begin(), samples.end());
  std::printf("close() to onPaths: median %.1f ms, min %.1f ms, max %.1f ms over %zu files (quiet period %lld ms)\n",
              samples[samples.size() / 2], samples.front(), samples.back(), samples.size(),
              static_cast<long long>(KVDirectoryWatcher::kQuietPeriod.count()));
}

void startOnLargeTree() {
  QTemporaryDir dir;
  const auto made = Steady::now();
  for (int i = 0; i < 100; ++i)
    for (int j = 0; j < 100; ++j) QDir().mkpath(dir.filePath(QString("a%1/b%2").arg(i).arg(j)));
  // The 100 x 100 inner folders, their 100 parents, which mkpath creates on the way, and the
  // temporary root: 10,101 in all.
  const int folders = 100 * 100 + 100 + 1;
  std::printf("tree of %d folders made in %.0f ms\n", folders, ms(Steady::now() - made));
  KVDirectoryWatcher watcher(
      "bench-tree", QUrl::fromLocalFile(dir.path()), [](const std::vector<QUrl>&) {},
      [](const QString& e) { std::cerr << e.toStdString() << "\n"; });
  const auto t0 = Steady::now();
  const bool ok = watcher.start();
  const auto t1 = Steady::now();
  std::printf("start on %d folders: %s in %.0f ms, %zu watches\n", folders, ok ? "running" : "FAILED", ms(t1 - t0),
              watcher.watchCount());
  const auto s0 = Steady::now();
  watcher.stop();
  std::printf("stop: %.0f ms\n", ms(Steady::now() - s0));
}

void processorThroughput(const QString& corpus, int limit) {
  // An even spread over the corpus folders when only some are measured.
  const QStringList all = corpusImages(corpus);
  QStringList images;
  // Integer division gives the stride: 10 images with a limit of 3 give 10 / 3 = 3, so indices 0,
  // 3 and 6 are taken. The inner max avoids dividing by zero, the outer one keeps the loop moving
  // when the limit exceeds the number of images. A limit of 0 selects nothing and ends in the
  // early return below.
  const int step = std::max(1, static_cast<int>(all.size()) / std::max(1, limit));
  for (int i = 0; i < all.size() && images.size() < limit; i += step) images << all[i];
  if (images.isEmpty()) {
    std::printf("processor: no corpus images in %s (scripts/corpus fetches them)\n", qPrintable(corpus));
    return;
  }
  QTemporaryDir home;
  // Set before the store, registry and processor are built, so that whatever looks up these
  // folders afterwards lands in the temporary home. The change lasts for the rest of the process.
  qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
  qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath("state")));
  const QString folder = home.filePath("watched");
  QDir().mkpath(folder);
  qint64 bytes = 0;
  for (int i = 0; i < images.size(); ++i) {
    // The index prefix keeps equal names from different corpus folders apart, for example 0-a.png
    // and 1-a.png. QFile::copy does not overwrite, so without it the second file would be dropped.
    const QString target = folder + "/" + QString::number(i) + "-" + QFileInfo(images[i]).fileName();
    QFile::copy(images[i], target);
    // Summed before the scan runs, so the MB figures describe the input and not the compressed
    // result.
    bytes += QFileInfo(target).size();
  }
  const KVArchiveStore store{[root = home.filePath("data/Kelvane")] { return root; }};
  KVHistoryDatabaseRegistry registry;
  const KVAutoCompressProcessor processor(KVTaskArchive(store, registry.open(store), KVHistorySource::automatic));
  KVProcessedLedger ledger = KVProcessedLedger::load(KVLedgerStore::open(ledgerPath(store.rootDirectory())), "bench");
  const auto t0 = Steady::now();
  const KVScanCounts counts = processor.scanFolder(QUrl::fromLocalFile(folder), ledger);
  const double seconds = ms(Steady::now() - t0) / 1000.0;
  const int handled = counts.compressed + counts.skipped + counts.failed;
  std::printf(
      "processor: %d files (%.1f MB) in %.1f s: %.2f files/s, %.2f MB/s; compressed %d, skipped %d, failed %d, "
      "saved %.1f MB\n",
      handled, bytes / 1e6, seconds, handled / seconds, bytes / 1e6 / seconds, counts.compressed, counts.skipped,
      counts.failed, static_cast<double>(counts.savedBytes) / 1e6);
  // Uses the same ledger object as the first scan, which is what lets files already dealt with be
  // counted as unchanged.
  const auto r0 = Steady::now();
  const KVScanCounts again = processor.scanFolder(QUrl::fromLocalFile(folder), ledger);
  std::printf("rescan of the same folder: %d skipped as unchanged in %.0f ms\n", again.skipped, ms(Steady::now() - r0));
}

const char* kindWord(KVAutoProcessOutcome::Kind kind) {
  switch (kind) {
    case KVAutoProcessOutcome::Kind::compressed: return "compressed";
    case KVAutoProcessOutcome::Kind::skipped: return "skipped";
    case KVAutoProcessOutcome::Kind::failed: return "failed";
    case KVAutoProcessOutcome::Kind::ignored: return "ignored";
  }
  return "?";
}

// Watches a folder and compresses what arrives on a processing queue of its own, as a watched
// folder does, until stdin closes.
int run(const QString& folder) {
  const KVAutoCompressProcessor processor(KVTaskArchive::live(KVHistorySource::automatic));
  const QString root = KVArchiveStore::defaultStore().rootDirectory();
  // Shared ownership, because the jobs put on the queue hold their own copy of the pointer.
  auto ledger = std::make_shared<KVProcessedLedger>(
      KVProcessedLedger::load(KVLedgerStore::open(ledgerPath(root)), QStringLiteral("run")));
  SerialQueue processing("ai.kelvane.autocompress.processing");
  const auto started = Steady::now();
  auto handle = [&, ledger](const QUrl& file) {
    const KVAutoProcessOutcome outcome = processor.process(file, processor.makeRecordID(), *ledger);
    // Ignored files print nothing, so the output has lines only for files that were compressed,
    // skipped or failed.
    if (outcome.kind == KVAutoProcessOutcome::Kind::ignored) return;
    std::printf("%8.0f ms %-10s %s %s\n", ms(Steady::now() - started), kindWord(outcome.kind),
                qPrintable(file.toLocalFile()), qPrintable(outcome.reason));
    std::fflush(stdout);
  };
  KVDirectoryWatcher::Options options;
  options.onRescanNeeded = [&](const QUrl& dir) {
    // The folder is captured by value because the reference passed to the callback need not last
    // until the job runs. Rescans share the queue with the file batches, so both use the ledger
    // from there and not from the watcher's callback.
    processing.async([&, dir, ledger] { processor.scanFolder(dir, *ledger); });
  };
  KVDirectoryWatcher watcher(
      "run", QUrl::fromLocalFile(folder),
      [&](const std::vector<QUrl>& files) {
        std::printf("%8.0f ms batch of %zu\n", ms(Steady::now() - started), files.size());
        std::fflush(stdout);
        // Copies the batch and the handler into the job, so the callback can return at once while
        // compression goes on in the queue.
        processing.async([files, handle] {
          for (const QUrl& f : files) handle(f);
        });
      },
      [&](const QString& e) { std::printf("error: %s\n", qPrintable(e)); }, options);
  if (!watcher.start()) return 1;
  std::printf("watching %s (%zu folders)\n", qPrintable(folder), watcher.watchCount());
  std::fflush(stdout);
  std::string line;
  // The lines read are thrown away; only the end of input matters, and it ends the loop.
  while (std::getline(std::cin, line)) {
  }
  // The order matters: stopping the watcher first ends the supply of new batches, then the empty
  // synchronous job waits behind those already queued. Those jobs refer to locals such as the
  // processor and the start time, which must still exist while they run.
  watcher.stop();
  processing.sync([] {});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  // Taken only with exactly two arguments; any other form is read as a corpus folder with an
  // optional file limit. The path is made absolute, so a relative folder is resolved against the
  // current directory once, here.
  if (args.size() == 2 && args[0] == "--run") return run(QDir(args[1]).absolutePath());
  const QString corpus = args.isEmpty() ? QString::fromStdString(kelvane::test::corpus_dir().string()) : args[0];
  closeToCallDelay();
  startOnLargeTree();
  // With the default limit the stride stays 1 for any corpus below two million images, so the
  // first million are taken in order, in practice the whole corpus.
  processorThroughput(corpus, args.size() > 1 ? args[1].toInt() : 1'000'000);
  return 0;
}
