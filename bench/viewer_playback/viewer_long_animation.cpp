// Long animations as the viewer opens them, one case per child process so that each peak memory
// figure is its own:
//   kelvane-viewer-long-animation [--play-seconds N]
//       makes the fixtures when missing, runs every case, prints a table; under an X server (run
//       it under scripts/x11-session) each file is also opened and played in a viewer window
//   kelvane-viewer-long-animation <file>
//       one decoding case: "load_ms first_ms walk_ms frames held_MiB peak_MiB"
//   kelvane-viewer-long-animation --window <file> <seconds>
//       one window case: "shown_ms seconds clock_frames shown_frames peak_MiB built_ms document_ms"
// load: ViewerDocument::load (the still first frame, the information, the animation's container);
// first: the animation's first frame decoded after that; walk: every shown frame asked for in turn.
// shown: from the window's making to its first paint of the picture (what the user first sees), with
// the window built and the document handed to it on the way;
// then it plays for `seconds`: the frames the player's clock stepped through, and how many distinct
// decoded frames were painted. Peak is the process's peak resident memory.
// The fixtures are 10,000 frames each: a GIF and a WebP on a 4096 x 4096 canvas, a GIF of 64 x 64.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>

#include "image_canvas_view.h"
#include "image_viewer_view.h"
#include "image_viewer_window_controller.h"
#include "long_animation_files.h"
#include "viewer_animation.h"
#include "viewer_document.h"

namespace {

using kelvane::KVViewerAnimation;

double maxRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

int runCase(const QString& path) {
  QElapsedTimer clock;
  clock.start();
  const std::optional<kelvane::ViewerDocument> document = kelvane::ViewerDocument::load(QUrl::fromLocalFile(path));
  const double loadMs = clock.nsecsElapsed() / 1e6;
  if (!document || !document->animation) return 3;
  const KVViewerAnimation& animation = *document->animation;
  clock.restart();
  if (animation.waitForFrame(0).isNull()) return 4;
  const double firstMs = clock.nsecsElapsed() / 1e6;
  clock.restart();
  std::uint64_t held = 0;
  for (int i = 0; i < animation.frameCount(); ++i) {
    if (animation.waitForFrame(i).isNull()) return 5;
    held = std::max(held, animation.heldBytes());
  }
  const double walkMs = clock.nsecsElapsed() / 1e6;
  std::printf("%.1f %.1f %.1f %d %.1f %.1f\n", loadMs, firstMs, walkMs, animation.frameCount(), held / 1048576.0,
              maxRssMiB());
  return 0;
}

// Watches the canvas's paints: the time of the first that drew the picture, and the distinct
// decoded animation frames drawn.
class PaintWatch : public QObject {
 public:
  PaintWatch(kelvane::ImageViewerWindowController& viewer, const QElapsedTimer& clock)
      : viewer_(viewer), clock_(clock) {}
  double firstPictureMs = -1;
  std::set<qint64> framesDrawn;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    kelvane::ViewerState* state = viewer_.state();
    // What this paint will draw: the frame the player is at when it is decoded.
    if (state->document() && state->document()->animation) {
      const QImage frame = state->document()->animation->frame(state->animFrameIndex());
      if (!frame.isNull()) framesDrawn.insert(frame.cacheKey());
    }
    // Whether it drew the picture, read once the paint is done.
    if (firstPictureMs < 0)
      QTimer::singleShot(0, this, [this] {
        if (firstPictureMs < 0 && viewer_.rootView()->canvas()->picturePaints() > 0)
          firstPictureMs = clock_.nsecsElapsed() / 1e6;
      });
    return false;
  }

 private:
  kelvane::ImageViewerWindowController& viewer_;
  const QElapsedTimer& clock_;
};

// Runs the event loop, sleeping between events, until `done` holds or `ms` pass.
void runLoop(int ms, const std::function<bool()>& done = {}) {
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  deadline.start(ms);
  QTimer poll;
  if (done) {
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (done()) loop.quit();
    });
    poll.start(1);
  }
  if (!done || !done()) loop.exec();
}

int runWindowCase(const QString& path, int seconds) {
  QElapsedTimer clock;
  clock.start();
  // The file alone, without its folder: no neighbour is loaded beside it.
  kelvane::ImageViewerWindowController viewer({QUrl::fromLocalFile(path)}, 0, kelvane::KVViewerContext{}, nullptr,
                                              nullptr);
  const double builtMs = clock.nsecsElapsed() / 1e6;
  PaintWatch watch(viewer, clock);
  viewer.rootView()->canvas()->installEventFilter(&watch);
  double documentMs = -1;
  QObject::connect(viewer.state(), &kelvane::ViewerState::changed, &viewer, [&] {
    if (documentMs < 0 && viewer.state()->document()) documentMs = clock.nsecsElapsed() / 1e6;
  });
  viewer.present();
  runLoop(60000, [&] { return watch.firstPictureMs >= 0; });
  if (watch.firstPictureMs < 0) return 3;
  kelvane::ViewerState* state = viewer.state();
  if (!state->document() || !state->document()->animation || !state->animPlaying()) return 4;
  // The player's clock: every frame it steps to.
  int clockFrames = 0;
  QObject::connect(state, &kelvane::ViewerState::changed, &viewer, [&, last = state->animFrameIndex()]() mutable {
    if (state->animFrameIndex() != last) ++clockFrames;
    last = state->animFrameIndex();
  });
  watch.framesDrawn.clear();
  runLoop(seconds * 1000);
  std::printf("%.1f %d %d %zu %.1f %.1f %.1f\n", watch.firstPictureMs, seconds, clockFrames, watch.framesDrawn.size(),
              maxRssMiB(), builtMs, documentMs);
  viewer.window()->close();
  kelvane::waitForViewerLoads();
  return 0;
}

bool makeFixtures(const QString& dir) {
  QDir().mkpath(dir);
  constexpr int kFrames = 10000;
  if (!QFileInfo::exists(dir + "/wide.gif") &&
      !kelvane::test::writeLongGif(dir + "/wide.gif", {4096, 4096}, kFrames, 16))
    return false;
  if (!QFileInfo::exists(dir + "/small.gif") && !kelvane::test::writeLongGif(dir + "/small.gif", {64, 64}, kFrames, 1))
    return false;
  if (!QFileInfo::exists(dir + "/wide.webp")) {
    QByteArray squares[3];
    for (int c = 0; c < 3; ++c) {
      QImage square(16, 16, QImage::Format_RGB32);
      square.fill(kelvane::test::kLongAnimationColours[c]);
      const QString png = dir + QString("/square%1.png").arg(c);
      const QString webp = dir + QString("/square%1.webp").arg(c);
      QProcess cwebp;
      if (!square.save(png)) return false;
      cwebp.start("cwebp", {"-quiet", "-lossless", png, "-o", webp});
      if (!cwebp.waitForFinished(-1) || cwebp.exitCode() != 0) return false;
      QFile file(webp);
      if (!file.open(QIODevice::ReadOnly)) return false;
      squares[c] = file.readAll();
    }
    if (!kelvane::test::writeLongWebP(dir + "/wide.webp", {4096, 4096}, kFrames, 16, squares)) return false;
  }
  return true;
}

// The child's one line of figures; empty when it failed.
QStringList runChild(const QStringList& arguments, const QString& name) {
  QProcess p;
  p.start(QCoreApplication::applicationFilePath(), arguments);
  if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    std::printf("%-11s failed (%d)\n", qPrintable(name), p.exitCode());
    return {};
  }
  return QString::fromUtf8(p.readAllStandardOutput()).simplified().split(' ');
}

}  // namespace

int main(int argc, char** argv) {
  const QStringList arguments = [&] {
    QStringList list;
    for (int i = 1; i < argc; ++i) list << QString::fromLocal8Bit(argv[i]);
    return list;
  }();
  if (arguments.size() == 3 && arguments[0] == "--window") {
    QApplication app(argc, argv);
    return runWindowCase(arguments[1], arguments[2].toInt());
  }
  QCoreApplication app(argc, argv);
  int playSeconds = 20;
  if (arguments.size() == 2 && arguments[0] == "--play-seconds") {
    playSeconds = arguments[1].toInt();
  } else if (arguments.size() == 1) {
    return runCase(arguments[0]);
  } else if (!arguments.isEmpty()) {
    std::fprintf(stderr, "usage: kelvane-viewer-long-animation [--play-seconds N] | FILE | --window FILE SECONDS\n");
    return 2;
  }
  const QString dir = QStringLiteral(KELVANE_BENCH_FIXTURES);
  if (!makeFixtures(dir)) {
    std::fprintf(stderr, "kelvane-viewer-long-animation: cannot make the fixtures (cwebp)\n");
    return 1;
  }
  const QStringList names = {"wide.gif", "small.gif", "wide.webp"};
  std::printf("decoding, every shown frame in turn:\n");
  std::printf("%-11s %9s %9s %9s %6s %9s %9s\n", "file", "load ms", "first ms", "walk ms", "frames", "held MiB",
              "peak MiB");
  for (const QString& name : names) {
    const QStringList f = runChild({dir + "/" + name}, name);
    if (f.size() < 6) continue;
    std::printf("%-11s %9s %9s %9s %6s %9s %9s\n", qPrintable(name), qPrintable(f[0]), qPrintable(f[1]),
                qPrintable(f[2]), qPrintable(f[3]), qPrintable(f[4]), qPrintable(f[5]));
  }
  std::printf("budget %.0f MiB of decoded frames per animation\n", KVViewerAnimation::kFrameBudget / 1048576.0);
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::printf("no X display: the window cases are left out (run under scripts/x11-session)\n");
    return 0;
  }
  std::printf("in a viewer window, playing for %d s:\n", playSeconds);
  std::printf("%-11s %10s %12s %14s %12s %12s %9s\n", "file", "built ms", "document ms", "first shown ms",
              "clock steps", "frames drawn", "peak MiB");
  for (const QString& name : names) {
    const QStringList f = runChild({"--window", dir + "/" + name, QString::number(playSeconds)}, name);
    if (f.size() < 7) continue;
    std::printf("%-11s %10s %12s %14s %12s %12s %9s\n", qPrintable(name), qPrintable(f[5]), qPrintable(f[6]),
                qPrintable(f[0]), qPrintable(f[2]), qPrintable(f[3]), qPrintable(f[4]));
  }
  return 0;
}
