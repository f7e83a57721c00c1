// kelvane-record-bench: the screen recorder's costs.
//   --stream W H FPS SECONDS   records a W x H region of the display (under scripts/x11-session)
//                              while a window repaints every 16 ms, with the default output's sound
//                              when a sound server answers: frames taken, frames dropped because
//                              the writer's queue was full, mean grab time, written frames.
//   --convert W H FRAMES       crop, scale, convert and H.264-encode FRAMES pictures of W x H
//                              into a 1080-row MP4: mean milliseconds a frame.
//   --gif FRAMES [OUT]         FRAMES 1600 x 1000 frames through the engine's GIF encoder: time,
//                              peak memory against the store's size; with OUT the file is written
//                              there and the first, middle and last source frames beside it
//                              (OUT-source-N.png), for a check with other decoders.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <cstdio>
#include <vector>

#include "gif_encode.h"
#include "gif_store.h"
#include "mp4_writer.h"
#include "screen_recorder.h"
#include "x11_frame_source.h"

using namespace kelvane;

namespace {

// A window that gives the recorder something new to capture: each timer tick advances a step, and
// the repaint derives both the background hue and the position of a white bar from it. It moves
// only while an event loop runs, because the ticks and the paint events are delivered there.
class Motion final : public QWidget {
 public:
  Motion() {
    timer_.callOnTimeout([this] {
      ++step_;
      update();
    });
    timer_.start(16);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromHsv((step_ * 3) % 360, 160, 220));
    // The bar moves 13 pixels a step and wraps. The lower bound of 1 keeps the remainder defined
    // when the window is 80 pixels wide or less.
    painter.fillRect(QRect((step_ * 13) % std::max(1, width() - 80), 0, 80, height()), Qt::white);
  }

 private:
  QTimer timer_;
  int step_ = 0;
};

// Draws a picture that depends only on its size and `step`, so the same arguments give the same
// pixels again. The GIF mode relies on this to save its source frames after encoding without
// having kept them.
QImage pattern(int w, int h, int step) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(QColor::fromHsv((step * 7) % 360, 150, 200));
  QPainter painter(&image);
  painter.fillRect(QRect((step * 17) % std::max(1, w - 100), 0, 100, h), Qt::white);
  return image;
}

int stream(int w, int h, int fps, int seconds) {
  Motion motion;
  motion.setGeometry(0, 0, w, h);
  motion.show();
  // Half a second of event handling lets the window appear and start repainting before the
  // recorder is set up.
  QEventLoop settle;
  QTimer::singleShot(500, &settle, &QEventLoop::quit);
  settle.exec();

  QScreen* screen = QGuiApplication::primaryScreen();
  KVRecordTarget target;
  target.captured.screen = screen;
  target.captured.image = QImage(screen->geometry().size(), QImage::Format_RGB32);
  target.kind = KVRecordTarget::Region{QRectF(0, 0, w, h)};
  KVRecorderEnvironment env = KVRecorderEnvironment::system();
  KVFrameSource* source = nullptr;
  // Wraps the X11 source's creation to keep a plain pointer to the object while ownership passes
  // on with the return value. The pointer stays null when creation fails, and it does not keep the
  // source alive.
  env.frames = [&source](const KVRecordTarget& t, const KVRecordSizes& s, const KVFrameSource::Config& c) {
    auto made = makeX11FrameSource(t, s, c, Clock::system());
    if (made) source = made->get();
    return made;
  };
  KVRecordSettings settings;
  settings.fps = fps;
  settings.resolution = KVRecordResolution::original;
  KVScreenRecorder recorder(target, KVRecordFormat::mp4, settings, env);
  std::size_t taken = 0;
  recorder.onTick = [&](std::size_t, double) { ++taken; };
  if (const auto started = recorder.start({}); !started) {
    std::fprintf(stderr, "start failed: %s\n", qPrintable(started.error().message));
    return 1;
  }
  // Recording is driven from this loop for the requested time; the ticks counted in `taken` arrive
  // meanwhile.
  QEventLoop run;
  QTimer::singleShot(seconds * 1000, &run, &QEventLoop::quit);
  run.exec();
  // Read before stop(), while the recorder is still running and the borrowed pointer can be used.
  // -1 marks a run where no source was captured.
  const double grabMs = source != nullptr ? source->averageGrabMs() : -1;
  const long spared = source != nullptr ? source->sparedGrabs() : 0;
  const auto result = recorder.stop();
  QCoreApplication::processEvents();
  const std::size_t dropped = recorder.droppedFrames();
  // The share is taken of both counts together: 290 frames taken and 10 dropped print 3.33 %. The
  // minimum of 1 covers a run with neither.
  std::printf(
      "stream %dx%d at %d fps for %d s: %zu frames taken, %zu dropped (%.2f %%), grab %.2f ms, %ld grabs spared, %s\n",
      w, h, fps, seconds, taken, dropped, 100.0 * dropped / std::max<std::size_t>(1, taken + dropped), grabMs, spared,
      result ? "file written" : "no file");
  if (result && result->mp4Path) QFile::remove(*result->mp4Path);
  return result ? 0 : 1;
}

// Measures the writer alone, with no screen capture. `frames` divides the totals, so it must be at
// least 1.
int convert(int w, int h, int frames) {
  QTemporaryDir dir;
  const KVRecordSizes sizes = computeRecordSizes(KVRecordTarget::Full{}, w, h, 1, KVRecordResolution::p1080);
  KVMp4Writer::Config config;
  config.path = dir.filePath(QStringLiteral("bench.mp4"));
  config.source = QRect(0, 0, sizes.contentW, sizes.contentH);
  config.outW = sizes.outW;
  config.outH = sizes.outH;
  config.fps = 30;
  auto writer = KVMp4Writer::create(config);
  if (!writer) return 1;
  std::vector<QImage> pictures;
  // Eight pictures are drawn before the timer starts and then used in turn, which keeps drawing
  // out of the figure while successive frames still differ.
  for (int i = 0; i < 8; ++i) pictures.push_back(pattern(w, h, i));
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < frames; ++i) (*writer)->writeVideo(pictures[static_cast<std::size_t>(i) % 8], i / 30.0);
  // Taken before finish(), so closing the file is not part of the overall mean. The two partial
  // figures are read after it.
  const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6 / frames;
  (void)(*writer)->finish();
  std::printf("convert %dx%d -> %dx%d: %.2f ms a frame in all: crop, scale and yuv420p %.2f ms, H.264 %.2f ms\n", w, h,
              sizes.outW, sizes.outH, ms, (*writer)->conversionMs() / frames, (*writer)->encodingMs() / frames);
  return 0;
}

int gif(int frames, const QString& out) {
  constexpr int w = 1600, h = 1000;
  auto store = KVGifFrameStore::create(QDir::tempPath(), static_cast<std::size_t>(w) * h * 4, 2'000'000'000);
  if (!store) return 1;
  for (int i = 0; i < frames; ++i) {
    // This format has four bytes a pixel and no row padding at this width, so a frame is 1600 x
    // 1000 x 4 = 6,400,000 bytes, the size the store was created with.
    const QImage frame = pattern(w, h, i).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    store->append({frame.constBits(), static_cast<std::size_t>(frame.sizeInBytes())});
  }
  std::vector<double> times;
  for (int i = 0; i < frames; ++i) times.push_back(i / 30.0);
  // The end time gives the last frame a length too: three frames start at 0, 1/30 and 2/30 s, and
  // the end at 3/30 s leaves each of them 1/30 s.
  const auto delays = gifDelays(times, frames / 30.0);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  QElapsedTimer timer;
  timer.start();
  const auto bytes = encodeGifWithEngine(store->data(), store->byteCount(), delays, w, h, store->frameCount());
  const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // Linux reports ru_maxrss in kilobytes, hence the factor of 1e3 in both directions. It is the
  // process's highest value so far, not the encoder's alone. For 100 frames the store holds 640
  // MB, and a peak of 640,000 prints as 640 MB and 1.00 x.
  std::printf("gif %d frames of %dx%d: %.1f s, %s, store %.0f MB, peak resident %.0f MB (%.2f x the store)\n", frames,
              w, h, seconds, bytes ? qPrintable(QStringLiteral("%1 bytes").arg(bytes->size())) : "failed",
              store->byteCount() / 1e6, after.ru_maxrss / 1e3, after.ru_maxrss * 1e3 / store->byteCount());
  if (!bytes) return 1;
  if (out.isEmpty()) return 0;
  QFile file(out);
  if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size()) return 1;
  // For 30 frames these are 0, 15 and 29. With very few frames some indices coincide and the same
  // file is simply written again.
  for (int i : {0, frames / 2, frames - 1})
    if (!pattern(w, h, i).save(QStringLiteral("%1-source-%2.png").arg(out).arg(i))) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Qt removes the options it handles itself, so the sizes below count the program name and this
  // tool's own arguments. A number that does not parse becomes 0.
  const QStringList a = app.arguments();
  if (a.size() == 6 && a[1] == QStringLiteral("--stream"))
    return stream(a[2].toInt(), a[3].toInt(), a[4].toInt(), a[5].toInt());
  if (a.size() == 5 && a[1] == QStringLiteral("--convert")) return convert(a[2].toInt(), a[3].toInt(), a[4].toInt());
  if ((a.size() == 3 || a.size() == 4) && a[1] == QStringLiteral("--gif"))
    return gif(a[2].toInt(), a.size() == 4 ? a[3] : QString());
  std::fprintf(stderr, "usage: %s --stream W H FPS SECONDS | --convert W H FRAMES | --gif FRAMES [OUT]\n", argv[0]);
  return 2;
}
