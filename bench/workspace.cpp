// Workspace benchmark: how long 500 dropped files take to be listed, what a run costs per task
// beyond the engine calls themselves, and the peak memory of a 500-file run whose results all stay
// in memory. With --show it runs the workspace over a folder and saves the results twice into one
// folder, printing counts, bytes and the names written.
//
//   kelvane-workspace [corpus folder] [files]        (default: the configured corpus, 500 files)
//   kelvane-workspace --show <folder> <save folder>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "compress_queue.h"
#include "corpus_location.h"
#include "output_check.h"
#include "workspace_model.h"

namespace {

using namespace kelvane;
using Steady = std::chrono::steady_clock;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A memory figure of this process from /proc/self/status ("VmHWM:" the peak, "VmRSS:" now), in MiB.
double statusMiB(const char* field) {
  // Returns -1 when the file cannot be opened or has no such field, so a system without /proc
  // prints -1.0 MiB and the run goes on.
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  const QByteArray name(field);
  // A line "VmHWM:   20480 kB" loses the name, is trimmed to "20480 kB" and split at the space;
  // 20480 / 1024 gives 20.0 MiB.
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(name)) return line.mid(name.size()).trimmed().split(' ').first().toDouble() / 1024.0;
  return -1;
}
double peakMiB() { return statusMiB("VmHWM:"); }
double residentMiB() { return statusMiB("VmRSS:"); }

// Keeps this thread's event loop turning until the model stops running, so that whatever is posted
// to the thread meanwhile gets delivered. isRunning() is asked again after each pass.
void waitIdle(const WorkspaceViewModel& model) {
  while (model.isRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// The images of the corpus folder, smallest first.
QStringList corpusImages(const QString& folder) {
  QStringList files;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    // The suffix is lower-cased first, so PHOTO.JPG and photo.jpg are judged alike.
    if (rasterExtensions().contains(QFileInfo(path).suffix().toLower())) files << path;
  }
  // Files of equal size may come out in any order, as std::sort is not stable.
  std::sort(files.begin(), files.end(),
            [](const QString& a, const QString& b) { return QFileInfo(a).size() < QFileInfo(b).size(); });
  return files;
}

// The live engine with two members replaced: a fixed worker count, and a compress that adds the
// time of each call to a shared counter. The times add up across workers: two calls of 100 ms side
// by side count 200 ms, so the sum can exceed the wall time. The closure shares ownership of the
// counter, which therefore lives as long as any copy of the engine's function.
KVWorkspaceEngine timedEngine(std::shared_ptr<std::atomic<std::int64_t>> engineNanos, int workers) {
  KVWorkspaceEngine engine = KVWorkspaceEngine::live();
  engine.workerCount = [workers] { return workers; };
  engine.compress = [engineNanos](const QByteArray& data, const KVCompressOptions& options) {
    const auto start = Steady::now();
    auto result = engineCompress(data, options);
    *engineNanos += std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - start).count();
    return result;
  };
  return engine;
}

// Fills a temporary folder with `count` copies of corpus images, then runs the workspace over it
// once with one worker and once with the usual number. Returns 1 when the corpus has no images,
// else 0.
int bench(const QString& corpus, int count) {
  // Small files keep the run short; the figures are about the workspace, not the engine.
  QStringList sources = corpusImages(corpus);
  if (sources.isEmpty()) {
    std::fprintf(stderr, "no images under %s\n", qPrintable(corpus));
    return 1;
  }
  // The list is sorted by size, so these are the 40 smallest. With 500 files each of 40 sources is
  // copied 12 or 13 times.
  sources = sources.mid(0, std::min<qsizetype>(sources.size(), 40));
  QTemporaryDir dir;
  const QString drop = dir.path() + QStringLiteral("/drop");
  QDir().mkpath(drop);
  for (int i = 0; i < count; ++i) {
    const QString& from = sources[i % sources.size()];
    // The number in front keeps repeats apart, since QFile::copy does not overwrite: with 40
    // sources, a.png becomes 000-a.png, then 040-a.png.
    QFile::copy(from,
                QStringLiteral("%1/%2-%3").arg(drop).arg(i, 3, 10, QLatin1Char('0')).arg(QFileInfo(from).fileName()));
  }
  // Set before the settings store is made, so that code looking up the XDG folders lands in the
  // temporary directory, which is removed when `dir` goes out of scope.
  qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + QStringLiteral("/data")));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + QStringLiteral("/config")));

  for (int workers : {1, compressWorkerCount()}) {
    auto engineNanos = std::make_shared<std::atomic<std::int64_t>>(0);
    KVWorkspaceEnvironment env;
    env.engine = timedEngine(engineNanos, workers);
    WorkspaceViewModel model(KVDirectorySettingsStore::live(), nullptr, nullptr, env);
    // The peak covers the whole life of the process and does not fall, so the second round starts
    // from the first one's peak and shows a rise only if it goes beyond it.
    const double before = peakMiB();
    const double residentBefore = residentMiB();
    const auto start = Steady::now();
    model.add({QUrl::fromLocalFile(drop)});
    // Taken as soon as add() returns, before the wait, so it times the listing apart from the rest
    // of the run.
    const auto listed = Steady::now();
    waitIdle(model);
    const auto end = Steady::now();
    const KVWorkspaceSummary summary(model.tasks());
    const double wall = ms(end - start);
    const double engine = static_cast<double>(engineNanos->load()) / 1e6;
    std::printf("workers %d: %zu tasks listed in %.1f ms; run %.0f ms, engine %.0f ms in all\n", workers,
                model.tasks().size(), ms(listed - start), wall, engine);
    // Only with one worker does wall time minus engine time stand for the workspace's own cost:
    // 6000 ms of wall and 5000 ms of engine over 500 tasks give 2.00 ms a task.
    if (workers == 1) {
      // The output check is part of every task; timed again here on the bytes that stood.
      const auto checkStart = Steady::now();
      // The verdict is dropped, as only the time counts. Tasks without compressed data are passed
      // over here but still counted in `n`.
      for (const KVFileTask* t : model.tasks())
        if (t->compressedData) output_check::decodesAsImage(*t->compressedData);
      const double check = ms(Steady::now() - checkStart);
      const double n = static_cast<double>(model.tasks().size());
      std::printf("  overhead per task beyond the engine call: %.2f ms, of which the output check %.2f ms\n",
                  (wall - engine) / n, check / n);
    }
    std::printf(
        "  done %d, failed %d, blocked %d; %llu -> %llu bytes held in memory; peak memory %.1f MiB (%.1f before)\n",
        summary.doneCount, summary.failedCount, summary.guardBlockedCount,
        static_cast<unsigned long long>(summary.totalInputBytes),
        static_cast<unsigned long long>(summary.totalOutputBytes), peakMiB(), before);
    // Clearing the list gives the memory back once its deferred deletions have run.
    const double residentFull = residentMiB();
    model.clearAll();
    // Objects given to deleteLater() wait for an event loop, and none is running here. A null
    // receiver delivers the deletions for all objects of this thread, so the last resident figure
    // comes after them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::printf("  resident %.1f MiB before the run, %.1f MiB with the results, %.1f MiB after clearing\n",
                residentBefore, residentFull, residentMiB());
  }
  return 0;
}

// Both rounds use one model and one save folder, so the second save meets the files the first one
// wrote, and the printed names show how that was resolved.
int show(const QString& folder, const QString& saveFolder) {
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
  WorkspaceViewModel model(KVDirectorySettingsStore::live());
  for (int round = 1; round <= 2; ++round) {
    const auto start = Steady::now();
    model.add({QUrl::fromLocalFile(folder)});
    waitIdle(model);
    const KVWorkspaceSummary s(model.tasks());
    // The min() keeps the saved bytes from going below zero: 100 bytes in and 130 out print 0, not
    // a wrapped unsigned number.
    std::printf(
        "run %d: %zu tasks (%d files skipped), done %d, failed %d, guard-blocked %d; %llu -> %llu bytes, "
        "%llu saved (%d%%); %.1f s with %d workers\n",
        round, model.tasks().size(), model.ignoredNonImageNotice(), s.doneCount, s.failedCount, s.guardBlockedCount,
        static_cast<unsigned long long>(s.totalInputBytes), static_cast<unsigned long long>(s.totalOutputBytes),
        static_cast<unsigned long long>(s.totalInputBytes - std::min(s.totalInputBytes, s.totalOutputBytes)),
        s.savedPercent(), ms(Steady::now() - start) / 1000.0, compressWorkerCount());
    // Lists each task that did not finish as done, with its error if it has one, else the guard's
    // reason, else nothing after the colon.
    for (const KVFileTask* t : model.tasks())
      if (t->status() != KVTaskStatus::done)
        std::printf("  %s: %s\n", qPrintable(t->displayPath),
                    qPrintable(t->error() ? t->error()->localizedMessage() : t->guardReason().value_or(QString())));
    const KVSaveOutcome saved = model.save(QUrl::fromLocalFile(saveFolder));
    std::printf("save %d into %s: %d files%s%s\n", round, qPrintable(saveFolder), saved.written,
                saved.failure ? ", " : "", saved.failure ? qPrintable(*saved.failure) : "");
    for (const KVFileTask* t : model.tasks())
      if (t->result() && t->result()->writtenURL)
        std::printf("  %s -> %s\n", qPrintable(t->displayPath),
                    qPrintable(QFileInfo(t->result()->writtenURL->toLocalFile()).fileName()));
    // Without this the second round's counts would take in the first round's tasks again.
    model.clearAll();
  }
  return 0;
}

}  // namespace

// Exit codes: 2 for a wrong --show call, 1 when the benchmark finds no images, 0 otherwise.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (!args.isEmpty() && args[0] == QStringLiteral("--show")) {
    if (args.size() != 3) {
      std::fprintf(stderr, "usage: kelvane-workspace --show <folder> <save folder>\n");
      return 2;
    }
    return show(args[1], args[2]);
  }
  // The configured corpus is looked up only when no folder is given.
  const QString corpus = args.size() > 0 ? args[0] : QString::fromStdString(kelvane::test::corpus_dir().string());
  const int count = args.size() > 1 ? args[1].toInt() : 500;
  return bench(corpus, count);
}
