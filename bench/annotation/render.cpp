// kelvane-annotation-render-bench: what finishing a capture costs.
//   - flattening a 3840x2160 crop (1920x1080 points at scale 2) with 100 mixed items and a
//     watermark, mosaic grids already cached as the overlay model keeps them;
//   - the beautify frame with shadow 60 on that crop at scale 2;
//   - copying a 4K capture to the clipboard as PNG;
//   - the longest stall of the GUI thread's event loop while a compressed 4K save runs.
//   build/release/bench/annotation/kelvane-annotation-render-bench [ROUNDS]   (offscreen unless a platform is given)
// With KELVANE_BENCH_OUT set to a folder, the rendered and the beautified crop are written there as
// PNG, so two builds' results can be compared pixel by pixel.
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "anno_renderer.h"
#include "screenshot_output.h"
#include "timing.h"

namespace {

using namespace kelvane;

using bench::cpuTimed;
using bench::median;
using bench::timed;

// Window-like blocks, text-like stripes and a soft gradient, like a desktop.
QImage screenshotLike(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(236, 240, 245));
  QPainter p(&image);
  std::mt19937 random(7);
  for (int i = 0; i < 60; ++i) {
    const QRect r(random() % w, random() % h, 200 + random() % 900, 120 + random() % 600);
    p.fillRect(r, QColor::fromHsv(random() % 360, 40 + random() % 80, 180 + random() % 70));
    for (int y = r.top() + 20; y < r.bottom(); y += 18)
      p.fillRect(r.left() + 16, y, r.width() / 2, 6, QColor(40, 48, 60));
  }
  return image;
}

std::vector<KVAnnoItem> mixedItems(double w, double h) {
  std::mt19937 random(11);
  const auto at = [&](double range) { return std::uniform_real_distribution<double>(0, range)(random); };
  std::vector<KVAnnoItem> items;
  for (int i = 0; i < 100; ++i) {
    KVAnnoItem item;
    item.colorHex = QStringLiteral("#F1483C");
    item.lineWidth = 5;
    switch (i % 10) {
      case 0: item.tool = KVAnnoTool::rect, item.rect = QRectF(at(w), at(h), 200, 120); break;
      case 1: item.tool = KVAnnoTool::ellipse, item.rect = QRectF(at(w), at(h), 180, 90); break;
      case 2:
        item.tool = KVAnnoTool::arrow, item.start = QPointF(at(w), at(h)), item.end = item.start + QPointF(150, -80);
        break;
      case 3: {
        // A hand-drawn scribble: 400 points a few points apart.
        item.tool = KVAnnoTool::pen;
        QPointF p(at(w), at(h));
        for (int k = 0; k < 400; ++k) item.points.push_back(p += QPointF(at(6) - 3, at(6) - 3));
        break;
      }
      case 4:
        item.tool = KVAnnoTool::text, item.text = QStringLiteral("标注 annotation text"), item.fontSize = 22,
        item.textShadow = 1 + i % 2, item.maxWidth = 300, item.position = QPointF(at(w), at(h));
        break;
      case 5:
        item.tool = KVAnnoTool::number, item.number = i / 10 + 1, item.position = QPointF(at(w), at(h));
        item.note = QStringLiteral("注释 note"), item.noteOffset = QPointF(30, 20);
        break;
      case 6: item.tool = KVAnnoTool::mosaic, item.mosaicBlock = 10, item.rect = QRectF(at(w), at(h), 160, 100); break;
      case 7:
        item.tool = KVAnnoTool::mosaic, item.mosaicBlock = 10, item.lineWidth = 30;
        for (int k = 0; k < 40; ++k) item.points.emplace_back(100 + k * 8, 300 + at(40));
        break;
      case 8:
        item.tool = KVAnnoTool::highlight, item.rect = QRectF(at(w), at(h), 240, 140), item.cornerRadius = 8;
        break;
      default: item.tool = KVAnnoTool::number, item.number = 50 + i / 10, item.position = QPointF(at(w), at(h)); break;
    }
    items.push_back(item);
  }
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;

  const QImage display = screenshotLike(3840, 2160);
  std::map<int, std::unique_ptr<KVMosaicGrid>> grids;
  KVRenderInput input;
  input.image = display;
  input.pointWidth = 1920;
  input.pointHeight = 1080;
  input.selection = QRectF(0, 0, 1920, 1080);
  input.scale = 2;
  input.items = mixedItems(1700, 950);
  input.watermark = KVWatermark{QStringLiteral("Kelvane 机密"), QStringLiteral("#8A94A6"), 0.2, 1};
  input.mosaicGrid = [&](int blockPx) {
    auto& grid = grids[blockPx];
    if (!grid) grid = KVMosaicGrid::make(display, blockPx);
    return grid.get();
  };
  QImage rendered = renderAnnotatedImage(input);  // builds and caches the grids once
  const double render = median(timed(rounds, [&] { rendered = renderAnnotatedImage(input); }));
  std::printf("render 3840x2160, 100 items + watermark: median %.1f ms (target <= 120), processor time %.1f ms\n",
              render, median(cpuTimed(rounds, [&] { rendered = renderAnnotatedImage(input); })));
  // Where the time goes: the same crop with the items of one tool only, and with the watermark only.
  for (KVAnnoTool tool : kAllAnnoTools) {
    KVRenderInput only = input;
    only.watermark.reset();
    std::erase_if(only.items, [&](const KVAnnoItem& item) { return item.tool != tool; });
    if (only.items.empty()) continue;
    std::printf("  %-9s x%-3zu %.1f ms, processor time %.1f ms\n", qPrintable(annoToolRawValue(tool)),
                only.items.size(), median(timed(std::max(1, rounds / 3), [&] { (void)renderAnnotatedImage(only); })),
                median(cpuTimed(std::max(1, rounds / 3), [&] { (void)renderAnnotatedImage(only); })));
  }
  KVRenderInput plain = input;
  plain.items.clear();
  std::printf("  watermark only %.1f ms, processor time %.1f ms\n",
              median(timed(std::max(1, rounds / 3), [&] { (void)renderAnnotatedImage(plain); })),
              median(cpuTimed(std::max(1, rounds / 3), [&] { (void)renderAnnotatedImage(plain); })));
  plain.watermark.reset();
  std::printf("  the bare crop %.1f ms, processor time %.1f ms\n",
              median(timed(std::max(1, rounds / 3), [&] { (void)renderAnnotatedImage(plain); })),
              median(cpuTimed(std::max(1, rounds / 3), [&] { (void)renderAnnotatedImage(plain); })));

  QImage framed;
  const double beautify = median(timed(rounds, [&] { framed = KVBeautify{12, 60, 0}.apply(rendered, 2); }));
  std::printf("beautify shadow 60 at 4K (scale 2):      median %.1f ms (target <= 150), processor time %.1f ms\n",
              beautify, median(cpuTimed(rounds, [&] {
                framed = KVBeautify{12, 60, 0}.apply(rendered, 2);
              })));

  if (const QString out = qEnvironmentVariable("KELVANE_BENCH_OUT"); !out.isEmpty()) {
    rendered.save(out + QStringLiteral("/render.png"));
    framed.save(out + QStringLiteral("/beautify.png"));
  }

  const double copy = median(timed(std::max(3, rounds / 3), [&] { copyScreenshotToClipboard(display, {}); }));
  std::printf("copy 4K capture as PNG:                  median %.1f ms (target <= 400)\n", copy);

  // The event loop ticks every 5 ms while the save runs; the longest gap is the worst stall.
  QTemporaryDir folder;
  ScreenshotOutputServices services = ScreenshotOutputServices::live();
  services.preferences = [&] { return Preferences(folder.filePath(QStringLiteral("prefs.ini"))); };
  services.toast = [](const QString&) {};
  services.showResult = [](const QString&, const QString&, const QString&, const ScreenshotSaveOutcome&) {};
  qint64 worst = 0;
  QElapsedTimer sinceTick;
  QTimer ticker;
  ticker.setInterval(5);
  QObject::connect(&ticker, &QTimer::timeout, [&] { worst = std::max(worst, sinceTick.restart()); });
  QElapsedTimer whole;
  whole.start();
  sinceTick.start();
  ticker.start();
  const auto saved = QCoro::waitFor(saveScreenshot({folder.path(), true, true}, display, services));
  ticker.stop();
  std::printf("compressed 4K save: %.0f ms in all, longest GUI stall %lld ms (target <= 50)%s\n",
              static_cast<double>(whole.elapsed()), static_cast<long long>(worst), saved ? "" : " (save failed)");
  return 0;
}
