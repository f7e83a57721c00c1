// kelvane-annotation-canvas-bench: one repaint of the annotation canvas during a drag, on a
// 3840x2160-point selection holding 200 items (20 of them mosaic strokes, with their grids cached
// as the overlay model keeps them) and a watermark, at device pixel ratios 1 and 2. The repaint is
// what the window system asks for after each drag step: clear the backing area, paint the canvas.
//   build/release/bench/annotation/kelvane-annotation-canvas-bench [ROUNDS] [RATIO]   (RATIO 1 or 2;
//   offscreen unless a platform is given)
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

#include "../paint_timer.h"
#include "anno_renderer.h"
#include "annotation_canvas.h"
#include "overlay_model.h"
#include "timing.h"

namespace {

using namespace kelvane;

std::vector<KVAnnoItem> items(std::mt19937& random) {
  std::vector<KVAnnoItem> list;
  const auto at = [&] { return QPointF(100 + random() % 3600, 100 + random() % 1900); };
  const KVAnnoTool cycle[] = {KVAnnoTool::rect, KVAnnoTool::ellipse, KVAnnoTool::arrow,    KVAnnoTool::pen,
                              KVAnnoTool::text, KVAnnoTool::number,  KVAnnoTool::highlight};
  for (int i = 0; i < 200; ++i) {
    KVAnnoItem item = newCanvasItem(i < 20 ? KVAnnoTool::mosaic : cycle[i % 7]);
    item.colorHex = QStringLiteral("#F1483C");
    item.lineWidth = item.tool == KVAnnoTool::mosaic ? 30 : 5;
    const QPointF p = at();
    item.rect = QRectF(p, QSizeF(80 + random() % 300, 60 + random() % 200));
    item.start = p;
    item.end = p + QPointF(150, 90);
    item.position = p;
    item.text = QStringLiteral("标注 text %1").arg(i);
    item.number = i + 1;
    item.note = i % 2 ? QStringLiteral("A note\nof two lines") : QString();
    if (!item.note.isEmpty()) item.noteOffset = QPointF(30, -40);
    if (item.tool == KVAnnoTool::pen || item.tool == KVAnnoTool::mosaic)
      for (int k = 0; k < 60; ++k) item.points.push_back(p + QPointF(k * 6, 40 * std::sin(k / 5.0)));
    list.push_back(item);
  }
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
  const double ratio = argc > 2 ? std::atof(argv[2]) : 1;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (ratio != 1) qputenv("QT_SCALE_FACTOR", QByteArray::number(ratio));
  QApplication app(argc, argv);

  KVCapturedScreen screen;
  screen.pointSize = QSizeF(3840, 2160);
  screen.scale = ratio;
  screen.image = QImage((QSizeF(3840, 2160) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  screen.image.fill(QColor(220, 226, 235));
  KVOverlayServices services = KVOverlayServices::live();
  services.detectQRCodes = [](const QImage&, QSizeF) { return std::vector<KVQRCode>{}; };
  auto model = std::make_unique<KVOverlayModel>(screen, 0, 1, KVCaptureMode::region,
                                                KVOverlayModel::Purpose::screenshot, services);
  model->confirmSelection(QRectF(0, 0, 3840, 2160));
  std::mt19937 random(11);
  model->setItems(items(random));
  model->setWatermarkText(QStringLiteral("Kelvane"));
  model->mosaicGrid(*KVOverlayModel::mosaicBlockPixelsForBrush(30, ratio));
  model->setTool(KVAnnoTool::pen);

  auto host = std::make_unique<QWidget>();
  host->resize(3840, 2160);
  auto* canvas = new AnnotationCanvas(host.get());
  canvas->bind(model.get());
  // The first paint after the canvas shows draws every item (and keeps them in a layer).
  bench::PaintTimer timer;
  canvas->installEventFilter(&timer);
  host->show();
  QElapsedTimer shown;
  shown.start();
  while (timer.ms.empty() && shown.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const double atShow = timer.ms.empty() ? 0 : timer.ms.front();
  timer.ms.clear();
  const auto send = [&](QEvent::Type type, QPointF p, Qt::MouseButtons buttons) {
    QMouseEvent event(type, p, canvas->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(canvas, &event);
  };
  // Each drag step, then the repaint the window system asks for, timed from the paint event's
  // delivery to its end.
  // A pen drag in progress; the press repaints everything and keeps the items' layer.
  send(QEvent::MouseButtonPress, QPointF(1900, 1000), Qt::LeftButton);
  QElapsedTimer first;
  first.start();
  while (timer.ms.empty() && first.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const double whole = timer.ms.empty() ? 0 : timer.ms.front();
  timer.ms.clear();
  int step = 1;
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    ++step;
    const int before = int(timer.ms.size());
    send(QEvent::MouseMove, QPointF(1900 + 4 * step, 1000 + 3 * step), Qt::LeftButton);
    QElapsedTimer wait;
    wait.start();
    while (int(timer.ms.size()) == before && wait.elapsed() < 2000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  ms = timer.ms;
  if (ms.empty()) {
    std::printf("no repaint was asked for\n");
    return 1;
  }
  send(QEvent::MouseButtonRelease, QPointF(1900 + 4 * step, 1000 + 3 * step), Qt::NoButton);
  QCoreApplication::processEvents();

  // A text item moved with the text tool: each step repaints where it was and where it goes.
  model->setTool(KVAnnoTool::text);
  QCoreApplication::processEvents();
  timer.ms.clear();
  const auto& all = model->items();
  const auto text =
      std::find_if(all.begin(), all.end(), [](const KVAnnoItem& i) { return i.tool == KVAnnoTool::text; });
  std::vector<double> moveMs;
  if (text != all.end()) {
    const QPointF grab = textAnnotationBox(*text).center();
    send(QEvent::MouseButtonPress, grab, Qt::LeftButton);
    for (int i = 1; i <= rounds; ++i) {
      const int before = int(timer.ms.size());
      send(QEvent::MouseMove, grab + QPointF(5 * i, 4 * i), Qt::LeftButton);
      QElapsedTimer wait;
      wait.start();
      while (int(timer.ms.size()) == before && wait.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    moveMs = timer.ms;
    send(QEvent::MouseButtonRelease, grab + QPointF(5 * rounds, 4 * rounds), Qt::NoButton);
  }
  std::printf("first paint when the canvas shows, ratio %.0f: %.1f ms\n", ratio, atShow);
  std::printf("whole canvas at the press, ratio %.0f: %.1f ms\n", ratio, whole);
  std::printf(
      "canvas repaint during a pen drag, 3840x2160-point selection, 200 items (20 mosaic strokes), "
      "watermark, ratio %.0f: median %.2f ms, worst %.2f ms over %d steps\n",
      ratio, bench::median(ms), *std::max_element(ms.begin(), ms.end()), int(ms.size()));
  if (!moveMs.empty())
    std::printf("canvas repaint while a text item is moved, ratio %.0f: median %.2f ms, worst %.2f ms over %d steps\n",
                ratio, bench::median(moveMs), *std::max_element(moveMs.begin(), moveMs.end()), int(moveMs.size()));
  host.reset();
  model.reset();
  return 0;
}
