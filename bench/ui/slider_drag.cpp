// Drags the quality slider (range 1-100, the quality panel's anchors, 300 wide) across its whole
// range one pixel at a time, in each colour scheme, and prints the time to repaint the slider per
// frame (mean, 95th percentile, worst); then the same for frames of the indeterminate bar. Each
// frame repaints the widget's own rectangle only, as the running program does.
//   kelvane-ui-slider-bench [passes]
#include <QApplication>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "indeterminate_bar.h"
#include "quality_slider.h"
#include "theme.h"

using namespace kelvane::ui;

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double mean, p95, worst;
};

Figures summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  return {sum / static_cast<double>(ms.size()), ms[ms.size() * 95 / 100], ms.back()};
}

double timedRepaint(QWidget* w) {
  const auto start = Clock::now();
  w->repaint();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void mouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
  QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  int value = 80;
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* slider = new KVQualitySlider({.value = KVBinding<int>::to(value),
                                      .lower = 1,
                                      .upper = 100,
                                      .anchors = {{30, "小体积"}, {60, "均衡"}, {80, "推荐"}, {95, "高保真"}}});
  slider->setFixedWidth(300 + 2 * KVQualitySlider::kRingMargin);
  auto* bar = new KVIndeterminateBar;
  bar->setFixedWidth(300);
  column->addWidget(slider);
  column->addWidget(bar);
  window.show();
  QApplication::processEvents();
  slider->setFocus();

  std::printf("quality slider 300x40, range 1-100, 4 anchors; %d passes across the range per scheme\n", passes);
  for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    ThemeWatcher::shared().pinScheme(scheme);
    timedRepaint(slider);  // fonts and shadow masks once
    std::vector<double> frames;
    const QPointF origin = slider->frame().topLeft();
    for (int pass = 0; pass < passes; ++pass) {
      mouse(slider, QEvent::MouseButtonPress, origin + QPointF(0, 12), Qt::LeftButton);
      for (int x = 0; x <= 300; ++x) {
        mouse(slider, QEvent::MouseMove, origin + QPointF(pass % 2 ? 300 - x : x, 12), Qt::LeftButton);
        frames.push_back(timedRepaint(slider));
      }
      mouse(slider, QEvent::MouseButtonRelease, origin + QPointF(pass % 2 ? 0 : 300, 12), Qt::NoButton);
    }
    const Figures f = summarise(frames);
    std::printf("%-5s slider: %zu frames, mean %.3f ms, p95 %.3f ms, worst %.3f ms per frame\n",
                scheme == ColorScheme::light ? "light" : "dark", frames.size(), f.mean, f.p95, f.worst);

    std::vector<double> barFrames;
    for (int i = 0; i < 300 * passes; ++i) barFrames.push_back(timedRepaint(bar));
    const Figures b = summarise(barFrames);
    std::printf("%-5s bar:    %zu frames, mean %.3f ms, p95 %.3f ms, worst %.3f ms per frame\n",
                scheme == ColorScheme::light ? "light" : "dark", barFrames.size(), b.mean, b.p95, b.worst);
  }
  return 0;
}
