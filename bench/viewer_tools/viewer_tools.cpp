// The viewer's tools on 2 cores under an X server (run it under scripts/x11-session):
//  - the annotate sheet over a photo-like 24 MP picture holding 100 items of every kind: the
//    canvas's repaint after each pointer move of a pen stroke (goal: median 16 ms at most), and
//    the flatten at full size (goal: 500 ms at most);
//  - a 50 MP JPEG open in a viewer window: the longest stall of the GUI thread from opening the
//    colour pick tool until its sampler is ready (goal: never over 30 ms; a heartbeat timer
//    measures the gaps between the loop's turns).
//
//   kelvane-viewer-tools [WORK_FOLDER]
// With KELVANE_BENCH_OUT set to a folder, the flattened picture is written there as PNG, so two
// builds' results can be compared pixel by pixel.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "image_canvas_view.h"
#include "image_viewer_window_controller.h"
#include "stall_watch.h"
#include "viewer_annotate_canvas.h"
#include "viewer_annotate_model.h"
#include "viewer_annotate_sheet.h"
#include "viewer_bench.h"
#include "viewer_pick_overlay.h"
#include "viewer_tools.h"

using namespace kelvane;
using namespace kelvane::bench;

namespace {

// CPU time of the calling thread: on a busy machine it shows the work itself, the wall clock shows
// the wait for a core as well.
double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// 100 items over a 6000 x 4000 picture: rectangles, ellipses, arrows, pen strokes of 40 points,
// texts, callouts and brush mosaics, in the palette's colours.
std::vector<KVAnnoItem> hundredItems() {
  std::vector<KVAnnoItem> items;
  const std::array<KVAnnoTool, 7> tools = {KVAnnoTool::rect, KVAnnoTool::ellipse, KVAnnoTool::arrow, KVAnnoTool::pen,
                                           KVAnnoTool::text, KVAnnoTool::number,  KVAnnoTool::mosaic};
  for (int i = 0; i < 100; ++i) {
    KVAnnoItem item;
    item.tool = tools[i % tools.size()];
    item.colorHex = ViewerAnnotateModel::palette()[i % 5];
    item.lineWidth = 5;
    item.fontSize = 30;
    item.maxWidth = 1e6;
    item.textShadow = 1;
    const double x = 200 + (i % 10) * 560, y = 200 + (i / 10) * 360;
    item.rect = QRectF(x, y, 400, 260);
    item.start = QPointF(x, y);
    item.end = QPointF(x + 380, y + 240);
    for (int k = 0; k < 40; ++k) item.points.emplace_back(x + k * 10, y + 120 + ((k % 2) ? 60 : -60));
    item.position = QPointF(x, y);
    item.text = QStringLiteral("Annotation %1").arg(i);
    item.number = i + 1;
    if (item.tool == KVAnnoTool::mosaic) {
      item.lineWidth = 200;
      item.mosaicBlock = 80;
    }
    items.push_back(item);
  }
  return items;
}

void annotateFigures() {
  const QImage picture = photo().copy(0, 0, 6000, 4000);
  ViewerAnnotateSheet sheet(picture, {});
  ViewerAnnotateModel* model = sheet.model();
  for (const KVAnnoItem& item : hundredItems()) model->addItem(item);
  sheet.show();
  if (!QTest::qWaitForWindowExposed(&sheet, 60000)) return;
  ViewerAnnotateCanvas* canvas = sheet.canvas();
  QElapsedTimer timer;
  timer.start();
  canvas->repaint();
  std::printf("annotate sheet, 24 MP with %zu items: first canvas paint (picture scaled, items laid) %.1f ms\n",
              model->items().size(), double(timer.nsecsElapsed()) / 1e6);

  model->setTool(KVAnnoTool::pen);
  QWindow* window = sheet.windowHandle();
  const QRectF r = canvas->imageLayout().rect;
  const QPoint origin = canvas->mapTo(&sheet, QPoint(0, 0));
  const auto at = [&](double fx, double fy) {
    return origin + QPointF(r.left() + r.width() * fx, r.top() + r.height() * fy).toPoint();
  };
  QTest::mousePress(window, Qt::LeftButton, {}, at(0.1, 0.5));
  std::vector<double> repaints;
  for (int k = 1; k <= 200; ++k) {
    QTest::mouseMove(window, at(0.1 + 0.004 * k, 0.5 + 0.2 * ((k % 20) < 10 ? 1 : -1) * (k % 10) / 10.0));
    timer.restart();
    canvas->repaint();
    repaints.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  QTest::mouseRelease(window, Qt::LeftButton, {}, at(0.9, 0.5));
  std::sort(repaints.begin(), repaints.end());
  std::printf("pen stroke of 200 moves: repaint median %.2f ms, p90 %.2f ms, max %.2f ms (goal: median <= 16)\n",
              median(repaints), repaints[repaints.size() * 9 / 10], repaints.back());

  std::vector<double> flattens, flattenCpu;
  for (int round = 0; round < 5; ++round) {
    timer.restart();
    const double cpuStart = threadCpuMs();
    const QImage flat = model->render();
    flattens.push_back(double(timer.nsecsElapsed()) / 1e6);
    flattenCpu.push_back(threadCpuMs() - cpuStart);
    if (flat.size() != picture.size()) std::printf("the flatten failed\n");
    if (const QString out = qEnvironmentVariable("KELVANE_BENCH_OUT"); round == 0 && !out.isEmpty())
      flat.save(out + QStringLiteral("/flatten.png"));
  }
  std::printf(
      "flatten of 6000x4000 with %zu items: median %.0f ms, max %.0f ms, median CPU time %.0f ms (goal <= 500)\n",
      model->items().size(), median(flattens), *std::max_element(flattens.begin(), flattens.end()), median(flattenCpu));
  // The share of the bare picture, and of each kind of item.
  const auto flattenOf = [&](std::optional<KVAnnoTool> only) {
    ViewerAnnotateModel part(picture);
    if (only)
      for (const KVAnnoItem& item : hundredItems())
        if (item.tool == *only) part.addItem(item);
    part.render();  // mosaic grids made
    std::vector<double> ms;
    for (int round = 0; round < 3; ++round) {
      timer.restart();
      part.render();
      ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return median(ms);
  };
  std::printf("  of which the bare picture %.0f ms", flattenOf(std::nullopt));
  for (KVAnnoTool tool : ViewerAnnotateSheet::offeredTools())
    std::printf(", %s %.0f", qPrintable(annoToolRawValue(tool)), flattenOf(tool));
  std::printf(" ms\n");
  // What the machine gives at this moment: one plain copy of the picture's 96 MB.
  std::vector<double> copies;
  for (int round = 0; round < 3; ++round) {
    timer.restart();
    const QImage copy = picture.copy();
    copies.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  std::printf("  for scale: a plain copy of the 24 MP picture %.0f ms\n", median(copies));
}

void pickFigures(const QString& folder) {
  const QString path = folder + "/photo50.jpg";
  if (!QFile::exists(path)) photo().save(path, "JPEG", 92);
  ImageViewerWindowController* viewer = ImageViewerWindowController::open({QUrl::fromLocalFile(path)});
  if (!viewer || !waitFor([&] { return viewer->rootView()->canvas()->picturePaints() > 0; })) {
    std::printf("the 50 MP photo could not be opened\n");
    return;
  }
  waitForViewerLoads();
  QTest::qWait(300);

  bench::StallWatch stalls;
  const qint64 requested = stalls.now();
  stalls.start();
  viewer->state()->openTool(KVViewerTool::pick);
  const double openMs = double(stalls.now() - requested) / 1e6;
  QElapsedTimer paintTimer;
  paintTimer.start();
  viewer->rootView()->repaint();
  const double paintMs = double(paintTimer.nsecsElapsed()) / 1e6;
  // From here on the tool is on screen and only the sampler is under way.
  const double firstFrameStallMs = double(stalls.now() - requested) / 1e6;
  stalls.skipGap();
  ViewerPickOverlay* overlay = nullptr;
  const bool ready = waitFor([&] {
    overlay = viewer->rootView()->findChild<ViewerPickOverlay*>();
    return overlay && overlay->samplerReady();
  });
  const double readyMs = double(stalls.now() - requested) / 1e6;
  stalls.stop();
  if (!ready) std::printf("the pick sampler never became ready\n");
  std::printf(
      "pick tool on 50 MP: sampler ready after %.0f ms; longest GUI-thread stall while it was built %.1f ms "
      "(goal <= 30)\n",
      readyMs, stalls.longestMs());
  std::printf(
      "  before that, the tool's first frame: opening %.1f ms and one repaint of the window %.1f ms (%.1f ms)\n",
      openMs, paintMs, firstFrameStallMs);
  delete viewer;
  waitForViewerLoads();
}

}  // namespace

int main(int argc, char** argv) {
  useTwoCores();
  QApplication app(argc, argv);
  ViewerHostedViews::installProgramViews(viewerToolViews(), {});
  QTemporaryDir temporary;
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
  QDir().mkpath(folder);
  annotateFigures();
  pickFigures(folder);
  return 0;
}
