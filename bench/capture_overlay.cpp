// kelvane-capture-overlay: the capture overlays. Times a capture from the controller's start until
// every display's overlay has painted its first frame, region-mode hover over a display with 40
// windows, and the re-capture of a window under the overlay (an xlogo it starts itself), without
// and then with a compositing manager (xcompmgr, when installed).
//   scripts/x11-session build/release/bench/kelvane-capture-overlay [ROUNDS]        (one 1920x1080)
//   scripts/x11-dual-session build/release/bench/kelvane-capture-overlay [ROUNDS]   (two displays)
// Two 1920x1080 displays with KELVANE_DUAL_1080=1, two 3840x2160 ones with KELVANE_DUAL_4K=1 (at
// ratio 2 with QT_SCALE_FACTOR=2).
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "overlay_window.h"
#include "screen_capture.h"
#include "screenshot_controller.h"
#include "selection_interaction.h"

namespace {

using namespace kelvane;
using Steady = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool allPainted(const ScreenshotController& controller) {
  for (const auto& overlay : controller.overlays()) {
    const auto* surface = dynamic_cast<const KVOverlayWindowSurface*>(overlay.surface.get());
    if (!surface || !surface->window() || !surface->window()->painted()) return false;
  }
  return !controller.overlays().empty();
}

// Waits for `done`, running the event loop; false after `ms`.
bool waitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

std::uint32_t windowOf(const QString& ownerName) {
  for (const auto& [display, windows] : KVScreenCapture::windowsByDisplay())
    for (const KVCapturedWindow& w : windows)
      if (w.ownerName == ownerName) return w.id;
  return 0;
}

// Re-captures `window` `rounds` times while an overlay covers it.
void timeWindowRecapture(ScreenshotController& controller, std::uint32_t window, int rounds, const char* label) {
  controller.start(KVCaptureMode::window);
  waitFor([&] { return allPainted(controller); }, 5000);
  std::vector<double> times;
  int failed = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Steady::now();
    failed += KVScreenCapture::captureWindow(window).isNull();
    times.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
  }
  controller.closeAll();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  std::printf("window re-capture %-20s median %7.2f ms   max %7.2f ms   failed %d\n", label, median(times),
              *std::max_element(times.begin(), times.end()), failed);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 20;

  ScreenshotController controller(ScreenshotControllerServices::live());
  // The capture's share of each round: the pictures of every display, before any overlay exists.
  std::vector<double> captureTimes;
  auto& services = controller.services();
  services.captureAll = [capture = services.captureAll, &captureTimes] {
    const auto start = Steady::now();
    auto screens = capture();
    captureTimes.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    return screens;
  };
  std::size_t displays = 0;
  // One capture from start until every overlay has painted its first frame, then closed.
  const auto round = [&] {
    const auto start = Steady::now();
    controller.start(KVCaptureMode::region);
    QElapsedTimer guard;
    guard.start();
    while (!allPainted(controller) && guard.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    displays = controller.overlays().size();
    controller.closeAll();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    return ms;
  };
  std::vector<double> firstPaint;
  for (int i = 0; i < rounds; ++i) firstPaint.push_back(round());
  std::printf("start to last first paint (%zu displays)  median %7.2f ms   max %7.2f ms\n", displays,
              median(firstPaint), *std::max_element(firstPaint.begin(), firstPaint.end()));
  // The first round makes its overlay windows; the later ones find them kept from the round before.
  std::printf("  the first round                      %7.2f ms\n", firstPaint.front());
  std::printf("  of which the capture                 median %7.2f ms   max %7.2f ms\n", median(captureTimes),
              *std::max_element(captureTimes.begin(), captureTimes.end()));
  // Captures 3 s apart, as a user takes them: the windows are still kept, the capture's
  // shared-memory segments are not.
  std::vector<double> paused;
  captureTimes.clear();
  for (int i = 0; i < 3; ++i) {
    waitFor([] { return false; }, 3000);
    paused.push_back(round());
  }
  std::printf("3 s apart                              median %7.2f ms   max %7.2f ms\n", median(paused),
              *std::max_element(paused.begin(), paused.end()));
  std::printf("  of which the capture                 median %7.2f ms   max %7.2f ms\n", median(captureTimes),
              *std::max_element(captureTimes.begin(), captureTimes.end()));

  KVCapturedScreen screen;
  screen.pointSize = QSizeF(1920, 1080);
  screen.image = QImage(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  for (int w = 0; w < 40; ++w)
    screen.windows.push_back({std::uint32_t(100 + w), QStringLiteral("w"), QRectF(40 * w, 20 * w, 300, 200)});
  KVOverlayModel model(screen, 0, 1, KVCaptureMode::region, KVOverlayModel::Purpose::screenshot);
  SelectionInteraction pointer(&model);
  constexpr int kMoves = 20000;
  const auto start = Steady::now();
  for (int i = 0; i < kMoves; ++i) pointer.hover(QPointF((i * 7) % 1920, (i * 13) % 1080));
  const double perMove = std::chrono::duration<double, std::milli>(Steady::now() - start).count() / kMoves;
  std::printf("hover over 40 windows                 %9.4f ms per move\n", perMove);

  if (QStandardPaths::findExecutable(QStringLiteral("xlogo")).isEmpty()) return 0;
  QProcess logo;
  logo.start(QStringLiteral("xlogo"), {QStringLiteral("-geometry"), QStringLiteral("400x400+300+200")});
  std::uint32_t window = 0;
  if (!waitFor([&] { return (window = windowOf(QStringLiteral("XLogo"))) != 0; }, 10000)) {
    std::printf("window re-capture: xlogo did not show\n");
    return 1;
  }
  waitFor([] { return false; }, 300);
  const int windowRounds = std::max(3, rounds / 2);
  timeWindowRecapture(controller, window, windowRounds, "(no compositor)");
  if (!QStandardPaths::findExecutable(QStringLiteral("xcompmgr")).isEmpty()) {
    QProcess compositor;
    compositor.start(QStringLiteral("xcompmgr"), {});
    if (waitFor([] { return desktopCompositing(); }, 5000)) {
      timeWindowRecapture(controller, window, windowRounds, "(xcompmgr)");
    }
    compositor.terminate();
    compositor.waitForFinished(3000);
  }
  logo.terminate();
  logo.waitForFinished(3000);
  return 0;
}
