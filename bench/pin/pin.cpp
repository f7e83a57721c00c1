// kelvane-pin: pinned captures. Times pinning a 3840x2160 image until the panel has painted its
// first frame, once at the ratio it was captured at (3840x2160 points, drawn 1:1) and once over the
// whole screen (scaled down), and one resize step of a grip drag: the new frame set and painted at
// once.
//   scripts/x11-session build/release/bench/kelvane-pin [ROUNDS]
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPainter>
#include <QScreen>

#include <ctime>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "../paint_timer.h"
#include "clock.h"
#include "pinned_shot.h"

namespace {

using namespace kelvane;

// The program's processor time, all threads, in milliseconds: on a busy machine the wall time
// also holds the waits for the X server and the window manager.
double cpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool waitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  // The paint event has been delivered; let it finish and reach the server.
  QApplication::processEvents();
  return true;
}

QImage picture() {
  QImage image(3840, 2160, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  QLinearGradient gradient(0, 0, 3840, 2160);
  gradient.setColorAt(0, QColor(0x4E, 0x9B, 0xF8));
  gradient.setColorAt(1, QColor(0x26, 0xC0, 0xD2));
  p.fillRect(image.rect(), gradient);
  for (int x = 0; x < 3840; x += 64) p.fillRect(x, 0, 2, 2160, Qt::white);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const QImage image = picture();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  VirtualClock clock{WallTime{}};
  PinnedShotWindowController pins(&clock);

  for (const QRectF rect : {QRectF(0, 0, 3840, 2160), QRectF(screen)}) {
    std::vector<double> pinMs, stepMs, firstPaintMs, stepPaintMs, returnMs, pinCpuMs;
    for (int round = 0; round < rounds; ++round) {
      QElapsedTimer timer;
      timer.start();
      const double cpuStart = cpuMs();
      PinnedShotView* panel = pins.pin(image, rect);
      returnMs.push_back(timer.nsecsElapsed() / 1e6);
      kelvane::bench::PaintTimer watch;
      panel->installEventFilter(&watch);
      if (!waitFor([&] { return !watch.ms.empty(); }, 5000)) {
        std::fprintf(stderr, "the panel never painted\n");
        return 1;
      }
      pinMs.push_back(timer.nsecsElapsed() / 1e6);
      pinCpuMs.push_back(cpuMs() - cpuStart);
      firstPaintMs.push_back(watch.ms.front());
      watch.ms.clear();

      // A corner drag in 40 steps of 7 points each way.
      const QRect start = panel->geometry();
      const QSize minimum = panel->minimumSize();
      for (int step = 1; step <= 40; ++step) {
        QElapsedTimer one;
        one.start();
        const QPointF offset(-7.0 * step, -7.0 * step);
        panel->setGeometry(pinnedResizedFrame(start, QPointF(0, 0), offset,
                                              PinnedResizeEdge::bottom | PinnedResizeEdge::right, minimum));
        panel->repaint();
        QApplication::processEvents();
        stepMs.push_back(one.nsecsElapsed() / 1e6);
      }
      stepPaintMs.insert(stepPaintMs.end(), watch.ms.begin(), watch.ms.end());
      panel->removeEventFilter(&watch);
      pins.close(panel);
      clock.advance(std::chrono::milliseconds(PinnedShotView::kFadeMs));
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::printf(
        "over %gx%g points: pin to first paint median %.1f ms, worst %.1f ms (%d rounds); one resize step "
        "median %.2f ms, worst %.2f ms (%zu steps)\n",
        rect.width(), rect.height(), median(pinMs), *std::max_element(pinMs.begin(), pinMs.end()), rounds,
        median(stepMs), *std::max_element(stepMs.begin(), stepMs.end()), stepMs.size());
    std::printf(
        "  pin() returns after %.1f ms; processor time until painted %.1f ms; the panel's own painting: first %.1f ms, "
        "a resize step %.2f ms (medians)\n",
        median(returnMs), median(pinCpuMs), median(firstPaintMs), stepPaintMs.empty() ? 0.0 : median(stepPaintMs));
  }
  return 0;
}
