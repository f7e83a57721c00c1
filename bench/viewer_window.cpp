// The viewer window on 2 cores under an X server (run it under scripts/x11-session): from the open
// request to the first painted frame of a 50 MP JPEG, from "next" to the painted frame of a
// preloaded 50 MP neighbour, the paint time of zooming and panning the 50 MP picture in a
// 1920 × 1080 window, and the resident memory with that one window open.
//
//   kelvane-viewer-window [WORK_FOLDER]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "document_cache.h"
#include "image_canvas_view.h"
#include "image_viewer_window_controller.h"
#include "viewer_bench.h"

using namespace kelvane;
using namespace kelvane::bench;

namespace {

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 60000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

}  // namespace

int main(int argc, char** argv) {
  useTwoCores();
  QApplication app(argc, argv);
  QTemporaryDir temporary;
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
  QDir().mkpath(folder);
  const QString first = folder + "/photo0.jpg";
  const QString second = folder + "/photo1.jpg";
  if (!QFile::exists(first)) photo().save(first, "JPEG", 90);
  if (!QFile::exists(second)) QFile::copy(first, second);
  const long baseKiB = residentKiB("VmRSS:");

  QElapsedTimer timer;
  timer.start();
  ImageViewerWindowController* viewer = ImageViewerWindowController::open({QUrl::fromLocalFile(first)});
  if (!viewer) {
    std::printf("the photo could not be opened\n");
    return 1;
  }
  ImageCanvasView* canvas = viewer->rootView()->canvas();
  if (!waitFor([&] { return canvas->picturePaints() > 0; })) return 1;
  const double openMs = double(timer.nsecsElapsed()) / 1e6;

  KVViewerDocumentCache::shared().waitForPreloads();
  QTest::qWait(200);
  const long openKiB = residentKiB("VmRSS:");
  timer.restart();
  viewer->state()->next();
  if (!waitFor([&] { return canvas->lastPaintedURL() == QUrl::fromLocalFile(second); })) return 1;
  const double nextMs = double(timer.nsecsElapsed()) / 1e6;

  // Zooming and panning in a 1920 × 1080 window: each step repainted at once.
  viewer->window()->setMaximumSize(QSize(1920, 1080));
  viewer->window()->setGeometry(0, 0, 1920, 1080);
  QTest::qWait(300);
  std::vector<double> paints;
  for (int step = 0; step < 120; ++step) {
    if (step % 20 == 0) viewer->state()->setZoom(25 + (step / 20) * 75);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(960, 540), canvas->mapToGlobal(QPointF(960, 540)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &press);
    const QPointF to(960 + (step % 20) * 15, 540 + (step % 20) * 9);
    QMouseEvent move(QEvent::MouseMove, to, canvas->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, canvas->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &release);
    timer.restart();
    canvas->repaint();
    paints.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  std::printf("open to first painted frame (50 MP JPEG): %.0f ms\n", openMs);
  std::printf("next to painted preloaded neighbour: %.1f ms\n", nextMs);
  std::printf("zoom and pan paint, 1920 x 1080: median %.2f ms, p95 %.2f ms\n", percentile(paints, 0.5),
              percentile(paints, 0.95));
  std::printf("resident memory with one window open: %.0f MiB (%.0f MiB before opening)\n", openKiB / 1024.0,
              baseKiB / 1024.0);
  delete viewer;
  KVViewerDocumentCache::shared().waitForPreloads();
  return 0;
}
