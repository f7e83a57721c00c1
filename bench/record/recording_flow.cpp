// The recording flow's figures: the time from Start (no timer) to the first recorded frame (needs
// an X display: run under scripts/x11-session), one HUD repaint, and saving a 500 MB MP4 from a
// temporary folder on another file system (tmpfs) into a Downloads folder.
//   kelvane-recording-flow-bench [DOWNLOADS-FOLDER]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "recording_controller.h"
#include "recording_hud.h"

using namespace kelvane;

namespace {

// Sorts its own copy, leaving the caller's order alone. With an even count it takes the upper of
// the two middle values: for 300 samples, index 150. An empty list gives 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Times drawing the HUD into an image, without showing a window. The canvas has twice the view's
// size and a pixel ratio of 2, so the view is drawn at double density.
void hudRepaint() {
  RecordingHUDModel model(KVRecordFormat::gif);
  model.setGifRawBytes(123'456'789);
  RecordingHUDView view(model, ui::ColorScheme::dark, true);
  view.resize(view.sizeHint());
  QImage canvas(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
  canvas.setDevicePixelRatio(2);
  std::vector<double> ms;
  for (int i = 0; i < 300; ++i) {
    // A new elapsed time each round, from 0 to 29.9 s, changes the model between repaints. This
    // and the clearing of the canvas stay outside the timer.
    model.setElapsed(i * 0.1);
    canvas.fill(Qt::transparent);
    QElapsedTimer t;
    t.start();
    view.render(&canvas);
    ms.push_back(t.nsecsElapsed() / 1e6);
  }
  std::printf("{\"figure\":\"hud repaint\",\"median_ms\":%.3f,\"max_ms\":%.3f}\n", median(ms),
              *std::max_element(ms.begin(), ms.end()));
}

void saveAcrossFileSystems(const QString& downloads) {
  QTemporaryDir shm(QStringLiteral("/dev/shm/kelvane-bench-XXXXXX"));
  // On a single file system a move can be a mere rename, which copies no data and would make the
  // figure meaningless, so the measurement is skipped when both folders share a device.
  if (!shm.isValid() || QStorageInfo(shm.path()).device() == QStorageInfo(downloads).device()) {
    std::printf("{\"figure\":\"save 500 MB mp4\",\"skipped\":\"no second file system\"}\n");
    return;
  }
  const QString source = shm.filePath(QStringLiteral("Kelvane-rec-bench.mp4"));
  {
    // The inner scope closes the file, and so flushes Qt's buffer, before the save starts. The
    // content is filler, not a playable video: 500 blocks of 1 MiB, 524,288,000 bytes.
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly)) return;
    const QByteArray block(1 << 20, 'v');
    for (int i = 0; i < 500; ++i) file.write(block);
  }
  KVRecordResult result;
  result.mp4Path = source;
  QElapsedTimer t;
  t.start();
  const auto saved = saveRecording(result, downloads, QStringLiteral("kv_录制_bench"));
  const double ms = t.nsecsElapsed() / 1e6;
  std::printf("{\"figure\":\"save 500 MB mp4 across file systems\",\"ms\":%.1f,\"ok\":%s}\n", ms,
              saved ? "true" : "false");
  // Only the saved copy needs removing here; the temporary folder deletes itself and whatever is
  // left in it.
  if (saved) QFile::remove(*saved);
}

void startToFirstFrame() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    std::printf("{\"figure\":\"start to first frame\",\"skipped\":\"needs X11\"}\n");
    return;
  }
  // This window lies inside the recorded region and changes colour every 16 ms, so the screen
  // keeps changing while the recorder waits for its first frame.
  QWidget moving;
  moving.setGeometry(100, 100, 800, 500);
  moving.show();
  QTimer paint;
  int step = 0;
  QObject::connect(&paint, &QTimer::timeout, &moving, [&] {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor::fromHsv((step += 17) % 360, 200, 220));
    moving.setPalette(palette);
    moving.setAutoFillBackground(true);
    moving.update();
  });
  paint.start(16);
  QElapsedTimer wait;
  wait.start();
  while (wait.elapsed() < 800) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

  std::vector<double> ms;
  for (int run = 0; run < 5; ++run) {
    KVRecordTarget target;
    target.captured.screen = QGuiApplication::primaryScreen();
    target.captured.pointSize = target.captured.screen->geometry().size();
    target.captured.scale = 1;
    target.captured.image = QImage(target.captured.screen->geometry().size(), QImage::Format_RGB32);
    target.kind = KVRecordTarget::Region{QRectF(60, 60, 1280, 720)};
    KVRecordSettings settings;
    auto recorder = makeScreenRecorder(target, KVRecordFormat::mp4, settings);
    // The callbacks write to these locals by reference. Each round therefore waits for the start
    // answer and then for the stop answer before the flags go out of scope.
    bool first = false;
    recorder->onTick = [&](std::size_t, double) { first = true; };
    bool answered = false;
    QElapsedTimer t;
    // The clock starts before start() is called, so the recorder's own set-up counts towards the
    // first frame.
    t.start();
    recorder->start({}, [&](const std::expected<void, KVRecordError>&) { answered = true; });
    while (!first && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The wait gives up after 5 seconds, so a round without a frame enters the list as roughly
    // 5000 ms instead of being dropped.
    ms.push_back(t.nsecsElapsed() / 1e6);
    while (!answered) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    bool stopped = false;
    recorder->stop([&](std::optional<KVRecordResult> result) {
      if (result && result->mp4Path) QFile::remove(*result->mp4Path);
      stopped = true;
    });
    while (!stopped) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  std::printf("{\"figure\":\"start to first recorded frame\",\"median_ms\":%.1f,\"max_ms\":%.1f}\n", median(ms),
              *std::max_element(ms.begin(), ms.end()));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Without an argument the current folder takes the place of Downloads, and the save is skipped
  // if that folder is on the same device as /dev/shm.
  const QString downloads = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
  hudRepaint();
  saveAcrossFileSystems(downloads);
  startToFirstFrame();
  return 0;
}
