// Watched-folder manager benchmark: N folders of M small images each (default 20 x 1,000).
//
//   kelvane-watch-manager [folders [images [workers [seconds]]]]
//
// Prints the time and resident memory to start a watcher on every folder, then the files per
// second when every image of every folder changes at once and the manager's workers (default 2)
// compress them through the real processor, measured over at most `seconds` (default 1800). Runs
// in a temporary home.
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <thread>

#include "auto_compress_manager.h"

namespace {

using namespace kelvane;
using Steady = std::chrono::steady_clock;

double seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

long residentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return -1;
}

// A 96 x 96 gradient stored as an uncompressed PNG: small, and a file the engine can shrink.
QByteArray sampleImage(int variant) {
  QImage image(96, 96, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 2, y * 2, (x * y + variant) % 256));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG", 100);  // stored without compression
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int folders = argc > 1 ? std::atoi(argv[1]) : 20;
  const int images = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int workers = argc > 3 ? std::atoi(argv[3]) : 2;
  const int limit = argc > 4 ? std::atoi(argv[4]) : 1800;
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
  qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath("state")));

  std::vector<KVWatchTask> stored;
  for (int f = 0; f < folders; ++f) {
    const QString path = home.filePath(QStringLiteral("watched/%1").arg(f));
    QDir().mkpath(path);
    stored.push_back(KVWatchTask::make(path));
  }
  const QByteArray image = sampleImage(0);
  // The images are there before watching starts, as in a user's folders.
  for (int f = 0; f < folders; ++f)
    for (int i = 0; i < images; ++i) {
      QFile out(stored[f].directoryPath + QStringLiteral("/%1.png").arg(i));
      out.open(QIODevice::WriteOnly);
      out.write(image);
    }

  KVWatchTaskStore store{[&] { return stored; }, [&](const std::vector<KVWatchTask>& l) { stored = l; }};
  const KVTaskArchive archive = KVTaskArchive::live(KVHistorySource::automatic);
  KVAutoCompressServices services = KVAutoCompressServices::live(archive);
  services.workers = workers;
  const long before = residentKiB();
  const auto t0 = Steady::now();
  AutoCompressManager manager(store, archive, KVRetentionSettings{[] { return 30; }, [](int) {}}, true, services);
  manager.start();
  const auto t1 = Steady::now();
  const long after = residentKiB();
  std::printf("start %d folders x %d images: %.3f s, resident +%ld KiB (%ld KiB in all)\n", folders, images,
              seconds(t1 - t0), after - before, after);

  // Every image changes at once: each is touched with new contents.
  const QByteArray changed = sampleImage(1);
  const auto c0 = Steady::now();
  for (int f = 0; f < folders; ++f)
    for (int i = 0; i < images; ++i) {
      QFile out(stored[f].directoryPath + QStringLiteral("/%1.png").arg(i));
      out.open(QIODevice::WriteOnly | QIODevice::Truncate);
      out.write(changed);
    }
  const std::int64_t total = std::int64_t(folders) * images;
  auto handled = [&] {
    std::int64_t n = 0;
    for (const KVWatchTask& t : manager.tasks()) n += t.processedCount;
    return n;
  };
  const auto deadline = Steady::now() + std::chrono::seconds(limit);
  while (handled() < total && Steady::now() < deadline) QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  const auto c1 = Steady::now();
  std::printf("all changed at once, %d workers: %lld of %lld files compressed in %.2f s, %.1f files/s\n", workers,
              static_cast<long long>(handled()), static_cast<long long>(total), seconds(c1 - c0),
              handled() / seconds(c1 - c0));
  return handled() == total ? 0 : 1;
}
