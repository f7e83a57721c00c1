// The main window's cost: the first showMainWindow until the window's first frame is painted, and
// the CPU the shown window takes while nobody touches it, as a share of one core. Run it on a real
// display (scripts/x11-session build/release/bench/kelvane-main-window-bench [idle seconds]) in a
// temporary home so that no real history or preferences are read.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <utility>
#include <vector>

#include "app_delegate.h"
#include "main_window.h"

namespace {

double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Counts the paint and timer events each class of object receives, to tell what keeps an idle
// window busy.
class EventCount : public QObject {
 public:
  std::map<QString, int> paints, timers;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints[QString::fromLatin1(watched->metaObject()->className())];
    if (event->type() == QEvent::Timer) ++timers[QString::fromLatin1(watched->metaObject()->className())];
    return false;
  }
};

void printBusiest(const char* what, const std::map<QString, int>& counts, int seconds) {
  std::vector<std::pair<int, QString>> list;
  for (const auto& [name, count] : counts) list.emplace_back(count, name);
  std::sort(list.rbegin(), list.rend());
  if (list.empty()) std::printf("  no %s events while idle\n", what);
  for (std::size_t i = 0; i < std::min<std::size_t>(list.size(), 6); ++i)
    std::printf("  %s events while idle: %-36s %6.1f a second\n", what, qPrintable(list[i].second),
                list[i].first / double(seconds));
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
  EventCount count;
  app.installEventFilter(&count);
  const double cpuStart = cpuSeconds();
  QElapsedTimer idle;
  idle.start();
  QTimer::singleShot(idleSeconds * 1000, [] { QCoreApplication::exit(0); });
  app.exec();
  const double idleShare = (cpuSeconds() - cpuStart) / (idle.elapsed() / 1000.0) * 100.0;
  app.removeEventFilter(&count);

  std::printf("showMainWindow returned after %.1f ms\n", madeMs);
  std::printf("first frame painted after   %.1f ms (target < 300 ms)\n", firstFrameMs);
  std::printf("idle CPU over %d s           %.2f %% of one core (target < 3 %%)\n", idleSeconds, idleShare);
  printBusiest("paint", count.paints, idleSeconds);
  printBusiest("timer", count.timers, idleSeconds);
  return firstFrameMs < 0 ? 1 : 0;
}
