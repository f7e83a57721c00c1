// Shows AtmosphereBackground at 1180 x 780 for a while in three states and prints the process's
// CPU time in each as a share of one core: visible and drifting, hidden, and visible with reduced
// motion. Run under scripts/x11-session.
//   kelvane-atmosphere-bench [seconds per state, default 30]
#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "atmosphere.h"
#include "theme.h"

using namespace kelvane::ui;

namespace {

double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// The share of one core this process used while `seconds` of wall time passed.
double measure(double seconds) {
  QElapsedTimer wall;
  const double cpuStart = cpuSeconds();
  wall.start();
  while (wall.elapsed() < seconds * 1000) QTest::qWait(100);
  return (cpuSeconds() - cpuStart) / (wall.elapsed() / 1000.0) * 100.0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  std::printf("frame interval %d ms (about %d frames a second), %.0f s per state\n", AtmosphereView::kFrameIntervalMs,
              1000 / AtmosphereView::kFrameIntervalMs, seconds);

  ThemeWatcher moving(QDBusConnection(QStringLiteral("no-bus")));
  moving.pinScheme(ColorScheme::light);
  AtmosphereBackground background(nullptr, &moving);
  background.resize(1180, 780);
  background.show();
  QTest::qWait(1000);  // the clouds are rendered once, outside the measurement
  std::printf("visible, drifting: %.2f %% of one core\n", measure(seconds));
  background.hide();
  QTest::qWait(200);
  std::printf("hidden:            %.2f %% of one core\n", measure(seconds));

  qputenv("KELVANE_REDUCE_MOTION", "1");
  ThemeWatcher still(QDBusConnection(QStringLiteral("no-bus")));
  AtmosphereBackground stillBackground(nullptr, &still);
  stillBackground.resize(1180, 780);
  stillBackground.show();
  QTest::qWait(1000);
  std::printf("reduced motion:    %.2f %% of one core\n", measure(seconds));
  return 0;
}
