// kelvane-annotation-canvas-bench: one repaint of the annotation canvas during a drag, on a
// 3840x2160-point selection holding 200 items (20 of them mosaic strokes, with their grids cached
// as the overlay model keeps them) and a watermark, at device pixel ratios 1 and 2. The repaint is
// what the window system asks for after each drag step: clear the backing area, paint the canvas.
//   build/release/bench/annotation/kelvane-annotation-canvas-bench [ROUNDS]   (offscreen unless a platform is given)
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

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
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  std::printf("one canvas repaint during a drag, 3840x2160-point selection, 200 items, 20 mosaic strokes, watermark\n");
  for (const double ratio : {1.0, 2.0}) {
    KVCapturedScreen screen;
    screen.pointSize = QSizeF(3840, 2160);
    screen.scale = ratio;
    screen.image = QImage(QSize(3840, 2160) * ratio, QImage::Format_ARGB32_Premultiplied);
    screen.image.fill(QColor(220, 226, 235));
    KVOverlayServices services = KVOverlayServices::live();
    services.detectQRCodes = [](const QImage&, QSizeF) { return std::vector<KVQRCode>{}; };
    auto model = std::make_unique<KVOverlayModel>(screen, 0, 1, KVCaptureMode::region,
                                                  KVOverlayModel::Purpose::screenshot, services);
    model->confirmSelection(QRectF(0, 0, 3840, 2160));
    std::mt19937 random(11);
    model->setItems(items(random));
    model->setWatermarkText(QStringLiteral("Kelvane"));
    const int block = *KVOverlayModel::mosaicBlockPixelsForBrush(30, ratio);
    model->mosaicGrid(block);
    model->setTool(KVAnnoTool::pen);

    QWidget host;
    host.resize(3840, 2160);
    auto* canvas = new AnnotationCanvas(&host);
    canvas->bind(model.get());
    QCoreApplication::processEvents();
    QImage backing(QSize(3840, 2160) * ratio, QImage::Format_ARGB32_Premultiplied);
    backing.setDevicePixelRatio(ratio);
    // A pen drag in progress: one more point per repaint.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1900, 1000), QPointF(1900, 1000), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &press);
    int step = 0;
    const auto ms = bench::timed(rounds, [&] {
      ++step;
      const QPointF p(1900 + 4 * step, 1000 + 3 * step);
      QMouseEvent move(QEvent::MouseMove, p, p, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(canvas, &move);
      backing.fill(Qt::transparent);
      canvas->render(&backing, {}, {}, {});
    });
    std::printf("  ratio %.0f: median %.1f ms, worst %.1f ms over %d repaints\n", ratio, bench::median(ms),
                *std::max_element(ms.begin(), ms.end()), rounds);
  }
  return 0;
}
