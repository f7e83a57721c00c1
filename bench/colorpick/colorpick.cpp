// kelvane-colorpick: the colour picker's costs. Builds the sampler of a 3840×2160 display picture
// (the goal: 30 ms at most), then moves the pointer over a loupe panel at the widest span (33 cells)
// and times one sample with the loupe's repaint per move (goal: 3 ms at most), and counts the
// copies of the display's pixels a running session holds (goal: one RGBA copy per display).
//   QT_QPA_PLATFORM=offscreen build/release/bench/colorpick/kelvane-colorpick [ROUNDS]
#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "clock.h"
#include "color_pick_controller.h"

namespace {

using namespace kelvane;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

QImage displayPicture() {
  QImage image(3840, 2160, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) line[x] = qRgb(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF);
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
  const QImage picture = displayPicture();

  std::vector<double> build;
  for (int i = 0; i < rounds; ++i) {
    QElapsedTimer timer;
    timer.start();
    const auto sampler = KVColorSampler::make(picture, 2);
    build.push_back(timer.nsecsElapsed() / 1e6);
    if (!sampler) return 1;
  }
  std::printf("sampler of 3840x2160: median %.2f ms (goal <= 30)\n", median(build));

  ColorPickServices services;
  services.captureAll = [&] {
    KVCapturedScreen captured;
    captured.screen = QGuiApplication::primaryScreen();
    captured.image = picture;
    captured.scale = 2;
    captured.pointSize = QSizeF(1920, 1080);
    return std::vector<KVCapturedScreen>{captured};
  };
  services.cursorPosition = [] { return QPoint(400, 300); };
  services.scheduler = &Scheduler::system();
  ColorPickController picker(services);
  picker.start();
  if (picker.overlays().empty()) return 1;
  ColorLoupePanel* panel = picker.overlays()[0].panel;
  ColorLoupeContentView* view = picker.overlays()[0].content;
  panel->resize(1920, 1080);
  for (int i = 0; i < 6; ++i) view->zoom(-120);  // 33 cells a side
  // The loupe's pixels on a 2× display, painted the way its window paints it.
  QImage canvas(view->loupe()->size() * 2, QImage::Format_ARGB32_Premultiplied);
  canvas.setDevicePixelRatio(2);
  std::vector<double> moves;
  const std::clock_t cpuStart = std::clock();
  for (int i = 0; i < rounds * 40; ++i) {
    const QPointF global(200 + (i * 7) % 1500, 150 + (i * 5) % 800);
    QElapsedTimer timer;
    timer.start();
    view->trackCursor(global);
    canvas.fill(Qt::transparent);
    view->loupe()->render(&canvas);
    moves.push_back(timer.nsecsElapsed() / 1e6);
  }
  const double cpuPerMove = double(std::clock() - cpuStart) / CLOCKS_PER_SEC * 1e3 / double(moves.size());
  if (!view->loupe()->isVisible()) return 1;
  std::printf("sample and loupe repaint at span %d: median %.3f ms, worst %.3f ms (goal <= 3)\n",
              view->loupe()->sample->gridSpan, median(moves), *std::max_element(moves.begin(), moves.end()));
  // Wall time suffers on a loaded machine (Qt hands large fills to helper threads); the
  // processor time of every thread together is steadier.
  std::printf("  processor time per move, all threads: %.3f ms\n", cpuPerMove);

  // The panel shows the capture's own pixels; the sampler holds the one RGBA copy.
  const bool panelShares = panel->picture().constBits() == picture.constBits();
  const double samplerMB = view->sampler().bytesPerRow() * double(view->sampler().heightPx()) / 1e6;
  std::printf("copies of the display's pixels: panel %s, sampler %.1f MB RGBA -> %d RGBA copy per display\n",
              panelShares ? "shares the capture" : "holds its own copy", samplerMB, panelShares ? 1 : 2);
  picker.teardown(false);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return 0;
}
