// kelvane-scroll-auto-bench: automatic scrolling in real time over a simulated page 20 screens
// tall (each wheel click moves it 40 pixels, reached after a 100 ms animation, clamped at the
// bottom) through a 600-point selection, with the program's own scheduler, stitch queue and
// stitcher. Prints the wall time against the ideal (the distance posted at the run's speed plus
// the 0.3 s settle of every step), the seam errors against the page, and the spacing of the 60 Hz
// ticks (how far each lies from 1/60 s after the previous one).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "overlay_model.h"
#include "preferences.h"
#include "scroll_capture_controller.h"
#include "scroll_page_fixture.h"

using namespace kelvane;

namespace {

// The system scheduler, noting when each short task (the ticks) runs.
class TimedScheduler final : public Scheduler {
 public:
  explicit TimedScheduler(QElapsedTimer& clock) : clock_(clock) {}
  TaskId schedule(std::chrono::milliseconds delay, std::function<void()> work) override {
    // A 60 Hz period is 16.67 ms, which whole milliseconds can only express as 16 or 17, so delays
    // from 10 to 17 ms are taken for ticks. Longer waits pass through unrecorded.
    const bool tick = delay.count() <= 17 && delay.count() >= 10;
    // The time is noted before the work runs, so the work's own duration does not shift its tick.
    // The task keeps a pointer to this object, which must therefore outlive whatever it has
    // scheduled.
    return Scheduler::system().schedule(delay, [this, tick, work = std::move(work)] {
      if (tick) ticks.push_back(double(clock_.nsecsElapsed()) / 1e6);
      work();
    });
  }
  void cancel(TaskId id) override { Scheduler::system().cancel(id); }
  std::vector<double> ticks;

 private:
  QElapsedTimer& clock_;
};

// A page that moves only through its list of clicks: nothing is stepped forward, and the position
// is worked out afresh from the list for the moment asked. The lock guards that list, which
// click() extends and top() reads.
struct Page {
  test::ScrollPage page = test::ScrollPage::make(800, 20 * 600, 600, 0, 0, 31);
  double pixelsPerClick = 40;
  double lagMs = 100;
  std::mutex lock;
  std::vector<std::pair<double, double>> clicks;  // when, target
  int maxTop() const { return page.page.height() - page.contentRows(); }
  void click(bool down, double now) {
    std::lock_guard guard(lock);
    // Each click starts from the previous target, not from where the animation stands, so quick
    // clicks add up: three downward clicks from the top aim at 40, 80 and 120.
    const double from = clicks.empty() ? 0 : clicks.back().second;
    clicks.emplace_back(now, std::clamp(from + (down ? pixelsPerClick : -pixelsPerClick), 0.0, double(maxTop())));
  }
  // Replays the clicks in time order and stops at the first one still under way. With clicks at 0
  // ms (target 40) and 150 ms (target 80), at 200 ms the first is complete, giving 40, and the
  // second is half done, giving 60.
  int top(double now) {
    std::lock_guard guard(lock);
    double position = 0;
    for (const auto& [at, target] : clicks) {
      if (now >= at + lagMs) {
        position = target;
      } else if (now > at) {
        position += (target - position) * (now - at) / lagMs;
        break;
      } else {
        break;
      }
    }
    return int(std::lround(position));
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin when the application object is constructed, so this has to come
  // first.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QElapsedTimer clock;
  clock.start();
  const auto nowMs = [&clock] { return double(clock.nsecsElapsed()) / 1e6; };

  KVCapturedScreen captured;
  captured.pointSize = QSizeF(1600, 1000);
  captured.scale = 1;
  captured.image = QImage(1600, 1000, QImage::Format_RGB32);
  captured.image.fill(Qt::white);
  KVOverlayServices o;
  o.scheduler = &Scheduler::system();
  o.detectQRCodes = [](const QImage&, QSizeF) { return std::vector<KVQRCode>{}; };
  const QString prefs = QDir::temp().filePath(QStringLiteral("kelvane-scroll-auto-bench.ini"));
  o.preferences = [prefs] { return Preferences(prefs); };
  KVOverlayModel model(captured, 0, 1, KVCaptureMode::region, KVOverlayModel::Purpose::screenshot, o);
  const QRectF selection(200, 200, 800, 600);
  model.setSelection(selection);
  model.setSubState(KVOverlayModel::SubState::annotating);

  Page page;
  TimedScheduler scheduler(clock);
  ScrollCaptureServices s;
  s.scheduler = &scheduler;
  // The controller's clock is in seconds, while the page and the ticks use milliseconds of the
  // same timer.
  s.mediaTime = [nowMs] { return nowMs() / 1000; };
  s.pointer = [selection] { return selection.center(); };
  s.grab = [&page, nowMs](const QRectF&) { return page.page.frame(page.top(nowMs())); };
  s.scale = [] { return 1.0; };
  s.access.postingAllowed = [] { return true; };
  s.access.trusted = [] { return true; };
  s.warpPointer = [](QPointF) { return true; };
  s.postWheelClick = [&page, nowMs](bool down) {
    page.click(down, nowMs());
    return true;
  };
  std::atomic<int> steps = 0;
  // The plain grab is copied out first, because the counting wrapper replaces the member it calls;
  // going through the member itself would recurse. The wrapping also has to precede handing the
  // services to the controller.
  const auto grab = s.grab;
  s.grab = [&steps, grab](const QRectF& r) {
    ++steps;
    return grab(r);
  };
  auto controller = std::make_shared<KVScrollCaptureController>(model, s, nullptr, nullptr);
  model.scrollController = controller;
  controller->start();
  // The armed picture first, as a user looks before starting.
  QElapsedTimer wait;
  wait.start();
  while (!controller->hasBaseline() && wait.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);

  const double started = nowMs();
  // Ticks recorded while waiting for the baseline would distort the spacing figures, so they are
  // dropped here.
  scheduler.ticks.clear();
  controller->startAutoScroll();
  const double speed = controller->autoSpeed();
  while (controller->scroll().autoScrolling() && nowMs() - started < 300000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  const double wall = (nowMs() - started) / 1000;
  const double posted = controller->autoPostedTotal();
  // For example, 1200 points posted at 600 points a second with 3 grabs gives 2 + 0.9 = 2.9 s.
  const double ideal = posted / speed + 0.3 * steps;

  controller->finish();
  // The limit counts from the same start as the 300 s one above, so finishing still has about 20 s
  // after a run that used all its time.
  while (controller->scroll().phase() != ScrollCaptureModel::Phase::review && nowMs() - started < 320000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  const QImage truth = page.page.truth(page.maxTop());
  const int bad = test::differingRows(controller->fullImage(), truth);

  std::vector<double> deviation;
  for (std::size_t i = 1; i < scheduler.ticks.size(); ++i)
    deviation.push_back(std::abs(scheduler.ticks[i] - scheduler.ticks[i - 1] - 1000.0 / 60));
  std::sort(deviation.begin(), deviation.end());
  const auto quantile = [&](double q) {
    // With 200 values, 0.99 picks index 198; the cap keeps a quantile of 1 inside the list.
    return deviation.empty() ? 0 : deviation[std::min(deviation.size() - 1, std::size_t(q * double(deviation.size())))];
  };

  std::printf("page %d rows, selection 600 pt, speed %.0f pt/s, %d grabs, posted %.0f pt, %.1f pt a click learnt\n",
              page.page.page.height(), speed, steps.load(), posted, controller->pointsPerClick());
  std::printf("wall %.2f s, ideal %.2f s (posted / speed + 0.3 s x grabs): %+.1f %%\n", wall, ideal,
              100 * (wall - ideal) / ideal);
  std::printf("phase at the end: %s; long image %dx%d, truth %dx%d, differing rows %d\n",
              controller->scroll().phase() == ScrollCaptureModel::Phase::review ? "review" : "not review",
              controller->fullImage().width(), controller->fullImage().height(), truth.width(), truth.height(), bad);
  std::printf("ticks %zu, spacing off 1/60 s: median %.2f ms, p99 %.2f ms, max %.2f ms\n", scheduler.ticks.size(),
              quantile(0.5), quantile(0.99), deviation.empty() ? 0 : deviation.back());
  // The model's share would otherwise keep the controller alive after the page and scheduler it
  // refers to, since those are destroyed before the model.
  model.scrollController.reset();
  // Only the picture decides the exit status; slow or uneven timing is just printed.
  return bad == 0 ? 0 : 1;
}
