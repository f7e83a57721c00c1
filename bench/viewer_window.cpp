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

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "document_cache.h"
#include "image_canvas_view.h"
#include "image_viewer_window_controller.h"
#include "viewer_bench.h"
#include "viewer_document.h"

using namespace kelvane;
using namespace kelvane::bench;

namespace {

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
  // One photo alone (open time and memory), then a folder of two (moving to the neighbour).
  QDir().mkpath(folder + "/alone");
  QDir().mkpath(folder + "/pair");
  const QString alone = folder + "/alone/photo.jpg";
  const QString first = folder + "/pair/photo0.jpg";
  const QString second = folder + "/pair/photo1.jpg";
  if (!QFile::exists(alone)) photo().save(alone, "JPEG", 90);
  if (!QFile::exists(first)) QFile::copy(alone, first);
  if (!QFile::exists(second)) QFile::copy(alone, second);
  const long baseKiB = residentKiB("VmRSS:");
  double copiesMs = 0;
  {
    const QImage picture = photo();
    // Thread CPU time: the wall time on a busy machine tells little.
    timespec before{}, after{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    const auto scaled = KVScaledPicture::make(picture);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    copiesMs = double(after.tv_sec - before.tv_sec) * 1e3 + double(after.tv_nsec - before.tv_nsec) / 1e6;
  }

  // The process's first document load (decode, information, histogram, and the libraries starting
  // up), so that the open below measures a program that is already running.
  QElapsedTimer timer;
  timer.start();
  ViewerDocument::load(QUrl::fromLocalFile(first));
  const double loadMs = double(timer.nsecsElapsed()) / 1e6;

  timer.restart();
  ImageViewerWindowController* single = ImageViewerWindowController::open({QUrl::fromLocalFile(alone)});
  if (!single) {
    std::printf("the photo could not be opened\n");
    return 1;
  }
  if (!waitFor([&] { return single->rootView()->canvas()->picturePaints() > 0; })) return 1;
  const double openMs = double(timer.nsecsElapsed()) / 1e6;
  waitForViewerLoads();
  QTest::qWait(300);
  const long openKiB = residentKiB("VmRSS:");
  delete single;

  ImageViewerWindowController* viewer = ImageViewerWindowController::open({QUrl::fromLocalFile(first)});
  ImageCanvasView* canvas = viewer->rootView()->canvas();
  if (!waitFor([&] { return canvas->picturePaints() > 0; })) return 1;
  waitForViewerLoads();
  QTest::qWait(200);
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
  std::printf("first document load of the process (libraries start up): %.0f ms\n", loadMs);
  std::printf("halved copies of a 50 MP picture: %.0f ms of CPU\n", copiesMs);
  std::printf("next to painted preloaded neighbour: %.1f ms\n", nextMs);
  std::printf("zoom and pan paint, 1920 x 1080: median %.2f ms, p95 %.2f ms\n", percentile(paints, 0.5),
              percentile(paints, 0.95));
  std::printf("resident memory with one window open: %.0f MiB (%.0f MiB before opening)\n", openKiB / 1024.0,
              baseKiB / 1024.0);
  delete viewer;
  waitForViewerLoads();
  return 0;
}
