// The main window's cost: the first showMainWindow until the window's first frame is painted, and
// the CPU the shown window takes while nobody touches it, as a share of one core. Run it on a real
// display (scripts/x11-session build/release/bench/kelvane-main-window-bench [idle seconds]) in a
// temporary home so that no real history or preferences are read.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>

#include "app_delegate.h"
#include "main_window.h"

namespace {

double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelvane;
  QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
    qputenv(name, (home.path() + QLatin1Char('/') + QString::fromLatin1(name)).toUtf8());
  QApplication app(argc, argv);
  const int idleSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;

  AppDelegate delegate;
  QElapsedTimer wall;
  double firstFrameMs = -1;
  wall.start();
  delegate.showMainWindow();
  QObject::connect(delegate.mainWindow(), &MainWindow::firstFramePainted,
                   [&] { firstFrameMs = wall.nsecsElapsed() / 1e6; });
  const double madeMs = wall.nsecsElapsed() / 1e6;
  while (firstFrameMs < 0 && wall.elapsed() < 10000) app.processEvents(QEventLoop::WaitForMoreEvents, 50);

  // Let the window settle, then measure the idle share.
  QTimer::singleShot(1000, [] { QCoreApplication::exit(0); });
  app.exec();
  const double cpuStart = cpuSeconds();
  QElapsedTimer idle;
  idle.start();
  QTimer::singleShot(idleSeconds * 1000, [] { QCoreApplication::exit(0); });
  app.exec();
  const double idleShare = (cpuSeconds() - cpuStart) / (idle.elapsed() / 1000.0) * 100.0;

  std::printf("showMainWindow returned after %.1f ms\n", madeMs);
  std::printf("first frame painted after   %.1f ms (target < 300 ms)\n", firstFrameMs);
  std::printf("idle CPU over %d s           %.2f %% of one core (target < 3 %%)\n", idleSeconds, idleShare);
  return firstFrameMs < 0 ? 1 : 0;
}
