// kelvane-cutout-page: the background removal page's two idle surfaces.
//
// The processing card at its largest (680 x 460) with the edge glow animating: 120 frames at
// 60 fps, each drawn whole into an image of the window's size, and the median and worst time of
// one frame. The target: median at most 8 ms on two cores. Then the drop entry at rest: paint
// events it and its children receive over two seconds after it has settled (the target: none).
//
//   taskset -c 0,1 env QT_QPA_PLATFORM=offscreen build/release/bench/kelvane-cutout-page
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "page_views.h"

using namespace kelvane;
using namespace kelvane::cutout;

namespace {

class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ui::ThemeWatcher theme{QDBusConnection(QString())};
  theme.pinScheme(ui::ColorScheme::light);

  auto picture = std::make_shared<QImage>(3000, 2029, QImage::Format_RGB32);
  for (int y = 0; y < picture->height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(picture->scanLine(y));
    for (int x = 0; x < picture->width(); ++x) row[x] = qRgb(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF);
  }
  QWidget window;
  window.resize(900, 700);
  auto* view = new CutoutProcessingView(
      picture, [] {}, 16, &theme, &window);
  view->resize(window.size());
  window.show();
  QTest::qWait(100);
  std::printf("card %.1f x %.1f, reduce motion %d\n", view->cardRect().width(), view->cardRect().height(),
              theme.reduceMotion());
  if (qEnvironmentVariableIsSet("BENCH_NO_GLOW")) view->glow()->hide();
  QImage frame(window.size(), QImage::Format_ARGB32_Premultiplied);
  std::vector<double> times;
  QElapsedTimer pace;
  pace.start();
  for (int i = 0; i < 120; ++i) {
    while (pace.nsecsElapsed() < static_cast<qint64>(i) * 16'666'667) QCoreApplication::processEvents();
    QElapsedTimer t;
    t.start();
    QPainter p(&frame);
    view->render(&p);
    p.end();
    times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  }
  std::sort(times.begin(), times.end());
  if (qEnvironmentVariableIsSet("BENCH_NO_GLOW")) std::printf("(glow hidden)\n");
  std::printf("processing frame: median %.2f ms, worst %.2f ms over %zu frames (glow opacity now %.2f)\n",
              times[times.size() / 2], times.back(), times.size(), view->glow()->glowOpacity());
  delete view;

  auto* drop = new CutoutDropView([] {}, &theme, &window);
  drop->resize(window.size());
  drop->show();
  QTest::qWait(500);
  PaintCounter counter;
  drop->installEventFilter(&counter);
  for (QWidget* child : drop->findChildren<QWidget*>()) child->installEventFilter(&counter);
  QTest::qWait(2000);
  std::printf("drop entry at rest: %d paint events in 2 s\n", counter.paints);
  delete drop;
  return 0;
}
