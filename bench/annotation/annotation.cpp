// kelvane-annotation-bench: the annotation models' costs.
//   - the mosaic grid of a 3840x2160 capture at 24-pixel blocks: time, and how much the peak
//     resident size grows while it is built (the strip buffer and the grid, never a whole copy);
//   - the cells a 2,000-point brush stroke covers on a 1920x1080-point canvas at scale 2;
//   - the memory of 60 undo snapshots of 200 items in the overlay model.
//   build/release/bench/annotation/kelvane-annotation-bench [ROUNDS]   (offscreen unless a platform is given)
#include <malloc.h>
#include <sys/resource.h>

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "mosaic_grid.h"
#include "overlay_model.h"
#include "timing.h"

namespace {

using namespace kelvane;

using bench::median;
using bench::timed;

double peakResidentMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double heapInUseMB() { return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0); }

QImage screenshotLike(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  std::mt19937 rng(7);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) row[x] = qRgb((x / 40) * 13 % 256, (y / 30) * 17 % 256, static_cast<int>(rng() % 64));
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing is shown: offscreen unless a platform is given.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;

  const QImage capture = screenshotLike(3840, 2160);
  const double peakBefore = peakResidentMB();
  std::size_t cells = 0;
  const auto gridMs = timed(rounds, [&] {
    const auto grid = KVMosaicGrid::make(capture, 24);
    cells = static_cast<std::size_t>(grid->cols()) * grid->rows();
  });
  std::printf("mosaic grid 3840x2160 / 24 px       median %7.2f ms   (%zu cells; target <= 40 ms)\n", median(gridMs),
              cells);
  std::printf("  peak resident growth while building  %6.2f MB   (strip buffer %.2f MB, grid %.2f MB)\n",
              peakResidentMB() - peakBefore, 3840.0 * 4 * 240 / (1024 * 1024),
              static_cast<double>(cells) * (4 + sizeof(std::optional<QColor>)) / (1024 * 1024));

  KVAnnoItem stroke;
  stroke.tool = KVAnnoTool::mosaic;
  stroke.lineWidth = 30;
  stroke.mosaicBlock = 12;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> step(-4, 4);
  QPointF p(960, 540);
  for (int i = 0; i < 2000; ++i) {
    p = QPointF(std::clamp(p.x() + step(rng), 0.0, 1919.0), std::clamp(p.y() + step(rng), 0.0, 1079.0));
    stroke.points.push_back(p);
  }
  std::size_t covered = 0;
  const auto strokeMs =
      timed(rounds * 4, [&] { covered = mosaicCellsForStroke(stroke, 160, 90, 12, 1920, 1080).size(); });
  std::printf("coverage of a 2,000-point stroke    median %7.3f ms   (%zu cells; target <= 2 ms)\n", median(strokeMs),
              covered);

  KVCapturedScreen screen;
  screen.image = QImage(64, 64, QImage::Format_RGB32);
  screen.pointSize = QSizeF(64, 64);
  KVOverlayModel model(screen, 0, 1, KVCaptureMode::region, KVOverlayModel::Purpose::screenshot);
  std::vector<KVAnnoItem> items;
  for (int i = 0; i < 200; ++i) {
    KVAnnoItem item;
    item.tool = i % 4 == 0 ? KVAnnoTool::pen : i % 4 == 1 ? KVAnnoTool::number : KVAnnoTool::rect;
    item.colorHex = QStringLiteral("#F1483C");
    item.rect = QRectF(i, i, 40, 30);
    if (item.tool == KVAnnoTool::pen)
      for (int k = 0; k < 40; ++k) item.points.emplace_back(i + k, i + k * 0.5);
    if (item.tool == KVAnnoTool::number) item.note = QStringLiteral("第 %1 处需要修改").arg(i);
    items.push_back(item);
  }
  model.setItems(items);
  const double heapBefore = heapInUseMB();
  for (int i = 0; i < 60; ++i) model.pushUndo();
  std::printf("60 undo snapshots of 200 items      %7.2f MB heap   (target <= 10 MB)\n", heapInUseMB() - heapBefore);
  return 0;
}
