// The viewer's loading on 2 cores: a 50 MP JPEG (and PNG) to a ready document, a cache hit, a
// 5,000-file folder to a sequence, and the resident memory while 30 photos of 50 MP are loaded in
// turn through the document cache (measured in a child process of its own).
//
//   kelvane-viewer [WORK_FOLDER]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "document_cache.h"
#include "viewer_bench.h"
#include "viewer_document.h"
#include "viewer_sequence.h"

using namespace kelvane;
using namespace kelvane::bench;

namespace {

// CPU time of this process so far (every thread, user and system), in milliseconds.
double cpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Timing {
  double wallMs;
  double cpuMs;  // tells more than the wall time on a busy machine
};

// The two lists are sorted apart, so the wall and CPU figures may come from different runs. With 3
// runs index 1 is taken, with 5 index 2; an even count gives the upper of the middle two. `runs`
// must be at least 1.
Timing median(const std::function<void()>& work, int runs) {
  std::vector<double> walls, cpus;
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer timer;
    // Read before the timer starts, and again after the wall time is taken, so that the getrusage
    // calls stay out of the wall figure.
    const double cpuBefore = cpuMs();
    timer.start();
    work();
    walls.push_back(double(timer.nsecsElapsed()) / 1e6);
    cpus.push_back(cpuMs() - cpuBefore);
  }
  std::sort(walls.begin(), walls.end());
  std::sort(cpus.begin(), cpus.end());
  return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

double medianMs(const std::function<void()>& work, int runs) { return median(work, runs).wallMs; }

// The child's side of the memory figure: on success it prints one line of five fields separated by
// spaces, which main splits by position, so both must change together.
int memoryRun(const QString& folder) {
  // Atomic, so the loader may count from whichever thread the cache runs it on. Declared before
  // the cache, which is therefore destroyed first, while the counter its loader refers to still
  // exists.
  std::atomic<int> decodes{0};
  KVViewerDocumentCache cache([&decodes](const QUrl& url) {
    ++decodes;
    return ViewerDocument::load(url);
  });
  long most = 0;
  int ahead = 0;  // photos found loaded or loading when asked for
  for (int i = 0; i < 30; ++i) {
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("%1/photo%2.jpg").arg(folder).arg(i));
    // Asked before document(), which loads the photo itself and would hide whether the preload had
    // got there. Nothing precedes photo 0, hence the "of 29" in the report.
    if (cache.isPreloading(url) || cache.cachedDocument(url)) ++ahead;
    if (!cache.document(url)) {
      std::printf("memory: photo %d did not load\n", i);
      return 1;
    }
    // The viewer preloads the next entries while one is shown.
    cache.preload({QUrl::fromLocalFile(QStringLiteral("%1/photo%2.jpg").arg(folder).arg(std::min(29, i + 1)))});
    // Sampled once per photo, just after the next preload is requested; a rise between two samples
    // shows only in VmHWM.
    most = std::max(most, residentKiB("VmRSS:"));
  }
  // Preloads still running would leave the cache count and the decodes unsettled.
  cache.waitForPreloads();
  std::printf("%ld %ld %d %d %d\n", most, residentKiB("VmHWM:"), cache.count(), decodes.load(), ahead);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first because threads and child processes take over the affinity in force when they are
  // created.
  useTwoCores();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  // Branches off before any picture is made or timed here, since VmHWM never falls and would keep
  // that earlier peak.
  if (arguments.value(1) == QStringLiteral("--memory")) return memoryRun(arguments.value(2));

  QTemporaryDir temporary;
  const QString folder = arguments.size() > 1 ? arguments[1] : temporary.path();
  QDir().mkpath(folder);
  const QString jpeg = folder + "/photo0.jpg";
  const QString png = folder + "/photo.png";
  // If either is missing both are written again; a named folder keeps them for the next run.
  if (!QFile::exists(jpeg) || !QFile::exists(png)) {
    const QImage image = photo();
    image.save(jpeg, "JPEG", 90);
    image.save(png, "PNG");
  }
  for (int i = 1; i < 30; ++i) {
    const QString copy = QStringLiteral("%1/photo%2.jpg").arg(folder).arg(i);
    if (!QFile::exists(copy)) QFile::copy(jpeg, copy);
  }

  const Timing jpegLoad = median([&] { ViewerDocument::load(QUrl::fromLocalFile(jpeg)); }, 3);
  std::printf("50 MP JPEG to a document: %.0f ms, %.0f ms of CPU (median of 3; goal 700 ms)\n", jpegLoad.wallMs,
              jpegLoad.cpuMs);
  const Timing pngLoad = median([&] { ViewerDocument::load(QUrl::fromLocalFile(png)); }, 3);
  std::printf("50 MP PNG to a document: %.0f ms, %.0f ms of CPU (median of 3)\n", pngLoad.wallMs, pngLoad.cpuMs);

  {
    KVViewerDocumentCache cache;
    const QUrl url = QUrl::fromLocalFile(jpeg);
    // Loads the document once, so that the timed loop measures lookups alone.
    cache.document(url);
    constexpr int lookups = 10000;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < lookups; ++i) cache.cachedDocument(url);
    std::printf("cache hit: %.2f us (goal 1 ms)\n", double(timer.nsecsElapsed()) / 1e3 / lookups);
  }

  {
    QTemporaryDir many;
    // Empty files, every third a PNG: 2502 = 3 × 834, so the IMG_2502.png opened below exists.
    for (int i = 0; i < 5000; ++i) {
      QFile file(QStringLiteral("%1/IMG_%2.%3").arg(many.path()).arg(i).arg(i % 3 ? "jpg" : "png"));
      (void)file.open(QIODevice::WriteOnly);
    }
    const QUrl opened = QUrl::fromLocalFile(many.path() + "/IMG_2502.png");
    std::size_t entries = 0;
    const double ms = medianMs(
        [&] {
          const auto sequence = KVViewerSequence::make({opened});
          entries = sequence ? std::size_t(sequence->entries.size()) : 0;
        },
        5);
    std::printf("5,000-file folder to a sequence: %.1f ms, %zu entries (median of 5; goal 150 ms)\n", ms, entries);
  }

  QProcess child;
  child.start(QCoreApplication::applicationFilePath(), {"--memory", folder});
  child.waitForFinished(-1);
  const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
  // A child that never started leaves one empty field, which the field count catches.
  if (child.exitCode() != 0 || fields.size() != 5) {
    std::printf("memory run failed\n");
    return 1;
  }
  // The fields are in KiB: 1572864 / 1024² is the goal of 1.5 GiB.
  std::printf(
      "30 photos of 50 MP in turn: resident at most %.2f GiB after a load, peak %.2f GiB, %s cached "
      "(goal 1.5 GiB); %s decodes, %s of 29 next photos loaded or loading ahead when asked for\n",
      fields[0].toDouble() / (1024 * 1024), fields[1].toDouble() / (1024 * 1024), fields[2].constData(),
      fields[3].constData(), fields[4].constData());
  return 0;
}
