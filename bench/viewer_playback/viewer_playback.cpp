// The viewer's playback on 2 cores under an X server (run it under scripts/x11-session):
//  1. a 200-frame 1920 × 1080 animated GIF (made with ffmpeg) playing in a viewer window: how far
//     each frame change and each painted frame lands from the frame's own delay, and the processor
//     time used while it plays;
//  2. the filmstrip of a 2,000-photo folder (20 distinct 6 MP JPEGs, each hard-linked 100 times)
//     scrolled one cell per wheel step at 60 steps a second: the longest GUI-thread stalls, and the
//     bytes the cells' pictures hold at most.
//
//   kelvane-viewer-playback [WORK_FOLDER] [--animation | --filmstrip]
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "document_cache.h"
#include "filmstrip.h"
#include "image_canvas_view.h"
#include "image_viewer_window_controller.h"
#include "playback_views.h"
#include "viewer_animation.h"
#include "viewer_bench.h"

using namespace kelvane;
using namespace kelvane::bench;

namespace {

using Clock = std::chrono::steady_clock;

// The result is signed: negative when `t` lies before `start`.
double msSince(Clock::time_point start, Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - start).count();
}

// The condition is tested before the first pass, so one that already holds returns without
// handling any event. Each pass runs the events of the calling thread, which lets timers and
// queued results of the viewer move on while the caller waits. The limit is checked between
// passes, so one long handler can overrun it.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 120000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Runs the event loop for `ms`, sleeping between events (a busy loop would count as playback's
// processor time).
void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// Takes a copy, so the caller's samples keep their order in time. The index is p times the count,
// rounded down and held to the last element: of 10 values, p 0.5 picks index 5, the sixth
// smallest, and p 1.0 gives 10, held to 9, the maximum. The check for an empty list must come
// first, since size() - 1 would wrap around.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

// Processor time of the calling thread, in milliseconds: a stall during which the GUI thread
// itself ran was the program's own work; one during which it did not was the machine's.
double threadMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// User plus system time of all threads of this process, unlike threadMs(), so the figure can grow
// faster than the wall clock. Child processes such as ffmpeg are not in it.
double processSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Blocks for up to ten minutes. True needs all three: the program ended in time, it did not crash,
// and it returned 0. A program that cannot be started fails the first test.
bool run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Records when the canvas starts each paint, and which frame it shows.
class PaintClock : public QObject {
 public:
  PaintClock(ViewerState* state) : state_(state) {}
  std::vector<std::pair<Clock::time_point, int>> paints;

 protected:
  // A filter sees the event before the canvas does, so the time is that of the paint's start. It
  // must return false, or the canvas would never get the event and nothing would be painted.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) paints.emplace_back(Clock::now(), state_->animFrameIndex());
    return false;
  }

 private:
  // Not owned; the state must outlive this object. In animation() the viewer is declared first and
  // so destroyed last.
  ViewerState* state_;
};

// Collects time stamps while the GIF plays and works out the figures afterwards, so the arithmetic
// does not disturb the playback. Returns 0, or 1 when the GIF could not be made or loaded.
int animation(const QString& folder) {
  const QString gif = QDir(folder).filePath("pattern-200.gif");
  std::printf("making a 200-frame 1920x1080 GIF with ffmpeg...\n");
  std::fflush(stdout);
  if (!run("ffmpeg",
           {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", "200", gif})) {
    std::fprintf(stderr, "ffmpeg could not make the GIF\n");
    return 1;
  }
  ImageViewerWindowController viewer({QUrl::fromLocalFile(gif)}, 0, KVViewerContext{}, nullptr, nullptr);
  viewer.window()->resize(1920, 1080);
  viewer.window()->show();
  ViewerState* state = viewer.state();
  if (!waitFor([&] { return state->document() && state->document()->animation; })) {
    std::fprintf(stderr, "the GIF did not load\n");
    return 1;
  }
  const KVViewerAnimation& animation = *state->document()->animation;
  std::printf("frames: %d of %dx%d, first delay %.3f s\n", animation.frameCount(), animation.frameSize().width(),
              animation.frameSize().height(), animation.frameDuration(0));
  PaintClock paints(state);
  viewer.rootView()->canvas()->installEventFilter(&paints);
  std::vector<std::pair<Clock::time_point, int>> changes;
  std::vector<double> changeCpu;
  // The signal can come without a new frame, so an entry is added only when the index differs from
  // the last one noted.
  QObject::connect(state, &ViewerState::changed, state, [&] {
    if (changes.empty() || changes.back().second != state->animFrameIndex()) {
      changes.emplace_back(Clock::now(), state->animFrameIndex());
      changeCpu.push_back(threadMs());
    }
  });
  spin(1000);  // settle: first paints, caches
  // Dropped together, so that changes, processor times and paints cover the same stretch as the
  // clocks read just below.
  changes.clear();
  changeCpu.clear();
  paints.paints.clear();
  const double cpuBefore = processSeconds();
  const Clock::time_point start = Clock::now();
  // 200 frames at 40 ms are 8,000 ms; the extra 400 ms let the animation pass its end, so the step
  // from the last frame to the first is measured too.
  spin(animation.frameCount() * 40 + 400);
  const double wall = msSince(start, Clock::now()) / 1000.0;
  const double cpu = processSeconds() - cpuBefore;

  // Each step from frame i to i + 1 against frame i's delay.
  std::vector<double> changeJitter, paintJitter, paintLag, guiPerFrame;
  // The thread's time only ever adds up, so the difference between two changes is what the GUI
  // thread spent from one to the next, on whatever it did.
  for (std::size_t k = 1; k < changeCpu.size(); ++k) guiPerFrame.push_back(changeCpu[k] - changeCpu[k - 1]);
  for (std::size_t k = 1; k < changes.size(); ++k) {
    const int from = changes[k - 1].second;
    // Only steps to the very next frame can be held against one delay. 199 to 0 counts, as (199 +
    // 1) % 200 is 0; 7 to 9 is left out, so a skipped frame shows in the number of changes and not
    // in the jitter.
    if (changes[k].second != (from + 1) % animation.frameCount()) continue;
    // Seconds to milliseconds: a delay of 0.04 s is 40 ms, and a change after 43 ms or after 37 ms
    // both give a jitter of 3 ms.
    const double expected = animation.frameDuration(from) * 1000.0;
    changeJitter.push_back(std::abs(msSince(changes[k - 1].first, changes[k].first) - expected));
  }
  // The first paint of each frame, against the first paint of the frame before.
  std::vector<std::pair<Clock::time_point, int>> firstPaints;
  // Repeated paints of one frame shrink to the earliest: 5, 5, 6, 6, 7 becomes 5, 6, 7. Only the
  // neighbour is compared, so a frame painted again in the next round is kept.
  for (const auto& paint : paints.paints)
    if (firstPaints.empty() || firstPaints.back().second != paint.second) firstPaints.push_back(paint);
  for (std::size_t k = 1; k < firstPaints.size(); ++k) {
    const int from = firstPaints[k - 1].second;
    if (firstPaints[k].second != (from + 1) % animation.frameCount()) continue;
    paintJitter.push_back(
        std::abs(msSince(firstPaints[k - 1].first, firstPaints[k].first) - animation.frameDuration(from) * 1000.0));
  }
  // Pairs a change with the earliest listed paint of the same frame that is not before it. A
  // change with no such paint, as at the end of the run, gives no sample.
  for (const auto& change : changes)
    for (const auto& paint : firstPaints)
      if (paint.second == change.second && paint.first >= change.first) {
        paintLag.push_back(msSince(change.first, paint.first));
        break;
      }
  std::printf("animation: %zu frame changes, %zu painted frames in %.2f s\n", changes.size(), firstPaints.size(), wall);
  std::printf("  frame change vs delay: jitter max %.2f ms, p95 %.2f ms, median %.2f ms\n",
              percentile(changeJitter, 1.0), percentile(changeJitter, 0.95), percentile(changeJitter, 0.5));
  std::printf("  painted frame vs delay: jitter max %.2f ms, p95 %.2f ms, median %.2f ms\n",
              percentile(paintJitter, 1.0), percentile(paintJitter, 0.95), percentile(paintJitter, 0.5));
  std::printf("  change to paint: max %.2f ms, median %.2f ms\n", percentile(paintLag, 1.0), percentile(paintLag, 0.5));
  std::printf("  GUI thread's own time per frame: median %.2f ms, p95 %.2f ms\n", percentile(guiPerFrame, 0.5),
              percentile(guiPerFrame, 0.95));
  // A figure of 1.00 means one core fully busy: 4.2 s of processor time in 8.4 s is 0.50 cores.
  std::printf("  processor: %.2f s in %.2f s = %.2f cores\n", cpu, wall, cpu / wall);
  viewer.window()->close();
  waitForViewerLoads();
  QFile::remove(gif);
  return 0;
}

QImage photoLike(int seed) {
  QImage image(3000, 2000, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // The unsigned factors make the sum wrap at 32 bits, and the shift keeps the top four, so
      // the noise is 0 to 15. With y and seed 0, x = 0, 1, 2 give 0, 9, 3.
      const int noise = int((x * 2654435761u + y * 40503u + seed * 977u) >> 28);
      // The mask wraps each channel into 0 to 255: for seed 0, x / 12 reaches 249, and with a
      // noise of 15 the 264 becomes 8.
      row[x] = qRgb((x / 12 + seed * 40 + noise) & 255, (y / 8 + noise) & 255, ((x + y) / 23 + seed * 13) & 255);
    }
  }
  return image;
}

int filmstrip(const QString& folder) {
  QDir dir(folder);
  dir.mkpath("photos");
  dir.cd("photos");
  std::printf("making 20 photos of 3000x2000 and 2,000 names for them...\n");
  std::fflush(stdout);
  QList<QUrl> entries;
  for (int i = 0; i < 20; ++i) {
    const QString source = dir.filePath(QString("p%1-00.jpg").arg(i, 2, 10, QChar('0')));
    if (!photoLike(i).save(source, "JPEG", 85)) return 1;
    // Starts at 1 because 00 is the JPEG itself: 20 files and 99 links to each make the 2,000
    // names.
    for (int k = 1; k < 100; ++k) {
      const QByteArray name =
          QFile::encodeName(dir.filePath(QString("p%1-%2.jpg").arg(i, 2, 10, QChar('0')).arg(k, 2, 10, QChar('0'))));
      // Fails when the name already exists or the file system has no hard links; the run then ends
      // with 1.
      if (::link(QFile::encodeName(source).constData(), name.constData()) != 0) return 1;
    }
  }
  // Interleave the 20 pictures so that neighbours differ.
  for (int k = 0; k < 100; ++k)
    for (int i = 0; i < 20; ++i)
      entries.append(
          QUrl::fromLocalFile(dir.filePath(QString("p%1-%2.jpg").arg(i, 2, 10, QChar('0')).arg(k, 2, 10, QChar('0')))));

  ImageViewerWindowController viewer(entries, 0, KVViewerContext{}, nullptr, nullptr, ViewerServices::live(),
                                     withViewerPlaybackViews(ViewerHostedViews::standard()));
  viewer.window()->resize(1280, 800);
  viewer.window()->show();
  ViewerState* state = viewer.state();
  if (!waitFor([&] { return state->document() != nullptr; })) return 1;
  QCursor::setPos(viewer.window()->mapToGlobal(viewer.window()->rect().center()));
  ViewerFilmstrip* strip = nullptr;
  // The strip may not exist yet, so it is looked up again on each pass. Once the wait succeeds the
  // pointer is set, and the code below uses it without a check.
  if (!waitFor([&] {
        strip = viewer.rootView()->findChild<ViewerFilmstrip*>();
        return strip && strip->isVisible();
      })) {
    std::fprintf(stderr, "the filmstrip did not show\n");
    return 1;
  }
  spin(2000);

  // GUI-thread stalls: how late a 4 ms timer fires (a busy probe would itself take a core).
  std::vector<double> gaps, stallsRunning;
  Clock::time_point last = Clock::now();
  double lastCpu = threadMs();
  QTimer loop;
  loop.setTimerType(Qt::PreciseTimer);
  loop.setInterval(4);
  // A tick 39 ms after the last is 35 ms late. As that is over 30, the thread's own time since the
  // last tick is noted as well: near 39 ms means the thread was working, near 0 that it was
  // waiting.
  QObject::connect(&loop, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    const double cpu = threadMs();
    gaps.push_back(std::max(0.0, msSince(last, now) - 4.0));
    if (gaps.back() > 30) stallsRunning.push_back(cpu - lastCpu);
    last = now;
    lastCpu = cpu;
  });
  std::uint64_t maxBytes = 0;
  int maxCells = 0;
  long maxRss = 0;
  int steps = 0;
  const int totalSteps = 600;
  QTimer wheel;
  // About 62 steps a second. Ticks missed during a stall are not made up, so stalls lengthen the
  // run instead of bunching the steps.
  wheel.setInterval(16);
  QObject::connect(&wheel, &QTimer::timeout, [&] {
    const QPointF at = strip->stripRect().center();
    QWheelEvent event(at, strip->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // sendEvent() returns after the strip has handled the step, so the peaks below are read with
    // its effect in place.
    QApplication::sendEvent(strip, &event);
    maxBytes = std::max(maxBytes, strip->pictureBytes());
    maxCells = std::max(maxCells, strip->liveCellCount());
    maxRss = std::max(maxRss, residentKiB("VmRSS:"));
    ++steps;
  });
  const Clock::time_point start = Clock::now();
  // Both marks are reset right before the timers start, or the set-up above would count towards
  // the first gap.
  last = start;
  lastCpu = threadMs();
  loop.start();
  wheel.start();
  // The result is not checked: if the ten minutes run out, the report gives the steps reached.
  waitFor([&] { return steps >= totalSteps; }, 600000);
  wheel.stop();
  // The 4 ms timer still runs here, so stalls from late loads count, and these 3 s are part of the
  // reported time.
  spin(3000);  // the last loads land
  loop.stop();
  maxBytes = std::max(maxBytes, strip->pictureBytes());
  const double seconds = msSince(start, Clock::now()) / 1000.0;
  int over30 = 0;
  // The same limit as in the timer's handler, so this count matches the number of stalls listed
  // one by one.
  for (double gap : gaps) over30 += gap > 30 ? 1 : 0;
  int filled = 0;
  for (int i = 0; i < static_cast<int>(entries.size()); ++i)
    if (strip->hasCell(i) && !strip->cellPicture(i).isNull()) ++filled;
  std::printf("filmstrip: %d wheel steps over %d entries in %.1f s, offset %.0f of %.0f px\n", steps,
              static_cast<int>(entries.size()), seconds, strip->scrollOffset(), strip->maxScrollOffset());
  std::printf(
      "  GUI-thread stalls (a 4 ms timer late): max %.1f ms, p99 %.1f ms, p95 %.1f ms, %d over 30 ms of %zu ticks\n",
      percentile(gaps, 1.0), percentile(gaps, 0.99), percentile(gaps, 0.95), over30, gaps.size());
  for (std::size_t k = 0; k < stallsRunning.size(); ++k)
    std::printf("  a stall over 30 ms: the GUI thread ran %.1f ms of it\n", stallsRunning[k]);
  std::printf("  cells: at most %d alive, their pictures at most %.1f KiB; %d of the last cells filled\n", maxCells,
              maxBytes / 1024.0, filled);
  std::printf("  resident memory at most %.1f MiB\n", maxRss / 1024.0);
  viewer.window()->close();
  waitForFilmstripLoads();
  waitForViewerLoads();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  useTwoCores();
  QApplication app(argc, argv);
  // The folder is recognised only as the first argument. It must already exist, as QTemporaryDir
  // does not make missing parents; the files go into a new folder inside it, which is removed when
  // main returns.
  const bool folderGiven = argc > 1 && !QString::fromLocal8Bit(argv[1]).startsWith("--");
  QTemporaryDir work(folderGiven ? QDir(QString::fromLocal8Bit(argv[1])).filePath("viewer-playback-XXXXXX")
                                 : QDir::temp().filePath("viewer-playback-XXXXXX"));
  if (!work.isValid()) {
    std::fprintf(stderr, "no work folder\n");
    return 1;
  }
  // "--animation" or "--filmstrip" runs one part alone.
  const QStringList arguments = app.arguments();
  const bool onlyAnimation = arguments.contains("--animation");
  const bool onlyFilmstrip = arguments.contains("--filmstrip");
  if (!onlyFilmstrip)
    if (int failed = animation(work.path())) return failed;
  return onlyAnimation ? 0 : filmstrip(work.path());
}
