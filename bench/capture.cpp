// kelvane-capture: the screen capture service on X11. Times the capture of every display both
// ways (shared memory, then plain GetImage), the window list with 40 windows of another program
// open, and the memory a capture keeps: the pictures held, against the process's resident size, at
// once and after the shared-memory segment's idle time.
//   scripts/x11-session build/release/bench/kelvane-capture [ROUNDS]             (one 1920x1080)
//   KELVANE_DUAL_4K=1 scripts/x11-dual-session build/release/bench/kelvane-capture (two 3840x2160)
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "capture_service.h"

namespace {

using Clock = std::chrono::steady_clock;
using kelvane::KVCapturedScreen;
using kelvane::KVScreenCapture;

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

std::vector<double> timed(int rounds, const std::function<void()>& work) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return ms;
}

void report(const char* what, const std::vector<double>& ms) {
  std::printf("%-34s median %7.2f ms   p90 %7.2f ms   max %7.2f ms\n", what, percentile(ms, 0.5), percentile(ms, 0.9),
              *std::max_element(ms.begin(), ms.end()));
}

// Resident bytes of this process.
double residentBytes() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toDouble() * 4096.0 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
  if (KVScreenCapture::backend().kind() != QStringLiteral("x11")) {
    std::fprintf(stderr, "kelvane-capture: needs an X11 session (scripts/x11-session)\n");
    return 2;
  }

  // Memory kept: the resident size grown by the first capture, its pictures held, against their size
  // (measured first, before freed pictures leave memory to reuse).
  const double before = residentBytes();
  std::vector<KVCapturedScreen> screens = KVScreenCapture::captureAllSCK();
  const double kept = residentBytes() - before;
  std::printf("displays:");
  double pictureBytes = 0;
  for (const KVCapturedScreen& s : screens) {
    std::printf(" %dx%d@%g", s.image.width(), s.image.height(), s.scale);
    pictureBytes += static_cast<double>(s.image.sizeInBytes());
  }
  std::printf("\n");
  if (screens.empty()) {
    std::fprintf(stderr, "kelvane-capture: the shared-memory capture gave nothing\n");
    return 1;
  }
  std::printf("%-34s %.1f MiB resident for %.1f MiB of pictures (%.2f copies)\n", "memory right after a capture",
              kept / 1048576.0, pictureBytes / 1048576.0, kept / pictureBytes);
  // The shared-memory segment waits 2 s for a next capture, then goes.
  QElapsedTimer idle;
  idle.start();
  while (idle.elapsed() < 2500) QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  const double settled = residentBytes() - before;
  std::printf("%-34s %.1f MiB resident for %.1f MiB of pictures (%.2f copies)\n", "memory kept 2.5 s later",
              settled / 1048576.0, pictureBytes / 1048576.0, settled / pictureBytes);
  screens.clear();

  report("all displays, shared memory", timed(rounds, [] { (void)KVScreenCapture::captureAllSCK(); }));
  report("all displays, plain GetImage", timed(rounds, [] { (void)KVScreenCapture::captureAllCG(); }));

  // 40 windows of another program.
  std::vector<std::unique_ptr<QProcess>> windows;
  for (int i = 0; i < 40; ++i) {
    auto p = std::make_unique<QProcess>();
    p->start(QStringLiteral("xlogo"), {QStringLiteral("-geometry"),
                                       QStringLiteral("120x120+%1+%2").arg(40 * (i % 20)).arg(60 + 200 * (i / 20))});
    windows.push_back(std::move(p));
  }
  std::size_t listed = 0;
  for (int i = 0; i < 100 && listed < 40; ++i) {
    QThread::msleep(100);
    listed = 0;
    for (const auto& [display, list] : KVScreenCapture::windowsByDisplay()) listed += list.size();
  }
  std::printf("windows listed: %zu\n", listed);
  report("window list", timed(rounds * 3, [] { (void)KVScreenCapture::windowsByDisplay(); }));
  for (auto& p : windows) {
    p->terminate();
    p->waitForFinished(2000);
  }
  return 0;
}
