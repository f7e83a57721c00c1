// kelvane-record-probe [FOLDER] [SECONDS]: records a region of the screen over a window that keeps
// moving, with one of our panels inside the region that must never show, four times: an MP4 with
// the default output's sound, a compressed and a plain GIF, and an MP4 paused for two seconds in
// the middle. Writes record.mp4, record-compressed.gif, record-plain.gif and record-paused.mp4 into
// FOLDER (default build/screenshots/record) and prints one JSON line a recording.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include "leak_check.h"
#include "screen_recorder.h"

// probe_folder.cpp
const char* probeDefaultFolder();

namespace {

using namespace kelvane;

// A window with a running counter on a gradient, moved and repainted every 40 ms. Successive
// frames differ, and a stalled or skipped stretch can be read off the number.
class Mover final : public QWidget {
 public:
  Mover() {
    setWindowTitle(QStringLiteral("moving"));
    resize(220, 160);
    timer_.callOnTimeout([this] {
      ++step_;
      // The left edge runs from 100 to 454 and the top from 120 to 319. At 220 x 160 the window
      // thus asks for places reaching 674 and 479 at most, inside the region main() records (80 to
      // 720 across, 80 to 560 down).
      move(100 + (step_ * 6) % 360, 120 + (step_ * 3) % 200);
      update();
    });
    timer_.start(40);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QLinearGradient gradient(0, 0, width(), height());
    gradient.setColorAt(0, QColor(0x4E, 0x9B, 0xF8));
    gradient.setColorAt(1, QColor(0x26, 0xC0, 0xD2));
    painter.fillRect(rect(), gradient);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, QString::number(step_));
  }

 private:
  QTimer timer_;
  int step_ = 0;
};

// Waits in an event loop instead of sleeping, so the moving window's timer and other queued events
// keep running meanwhile.
void wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Records `seconds` (with a pause of `pauseMs` in the middle) and writes the result to `path`.
bool record(const KVRecordTarget& target, KVRecordFormat format, bool compress, int seconds, int pauseMs,
            std::uint32_t panel, const QString& path) {
  KVRecordSettings settings;
  settings.format = format;
  settings.gifCompress = compress;
  settings.fps = format == KVRecordFormat::gif ? 15 : 30;
  KVScreenRecorder recorder(target, format, settings);
  bool askedToStop = false;
  // An automatic stop is just noted for the JSON line; the waits below still run their full
  // length.
  recorder.onAutoStop = [&](KVAutoStop) { askedToStop = true; };
  if (const auto started = recorder.start({panel}); !started) {
    std::fprintf(stderr, "start failed: %s\n", qPrintable(started.error().message));
    return false;
  }
  if (pauseMs > 0) {
    // Half of `seconds` in milliseconds, before and after the pause: 5 seconds give 2500 + 2500,
    // with the pause on top.
    wait(seconds * 500);
    recorder.setPaused(true);
    wait(pauseMs);
    recorder.setPaused(false);
    wait(seconds * 500);
  } else {
    wait(seconds * 1000);
  }
  const auto result = recorder.stop();
  if (!result) {
    std::fprintf(stderr, "nothing recorded for %s\n", qPrintable(path));
    return false;
  }
  // QFile::copy does not overwrite, so the result of an earlier run has to go first.
  QFile::remove(path);
  if (result->mp4Path) {
    // The recorder's own file is removed only after the copy succeeded, so a failed copy does not
    // lose the recording.
    if (!QFile::copy(*result->mp4Path, path)) return false;
    QFile::remove(*result->mp4Path);
  } else {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(*result->gifData) != result->gifData->size()) return false;
  }
  const QJsonObject line{{"file", path},
                         {"duration", result->duration},
                         {"width", result->pixelSize.width()},
                         {"height", result->pixelSize.height()},
                         {"bytes", static_cast<double>(result->byteCount)},
                         {"droppedFrames", static_cast<double>(recorder.droppedFrames())},
                         {"autoStop", askedToStop}};
  std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
  // Flushed so that a reader of a pipe gets each line as soon as its recording is done.
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  kelvane::checkLeaksWhenTheApplicationEnds();
  const QStringList args = app.arguments();
  const QString folder = args.size() > 1 ? args[1] : QString::fromUtf8(probeDefaultFolder());
  // toInt() gives 0 for text that is not a number, so "abc" and "0" both record for 1 second.
  const int seconds = args.size() > 2 ? std::max(1, args[2].toInt()) : 5;
  QDir().mkpath(folder);

  Mover mover;
  mover.show();
  QWidget panel(nullptr,
                Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint);
  QPalette palette;
  // Magenta occurs nowhere in the moving window, so a panel that shows up in a recording is easy
  // to spot.
  palette.setColor(QPalette::Window, QColor(255, 0, 255));
  panel.setPalette(palette);
  panel.setAutoFillBackground(true);
  panel.setGeometry(420, 300, 120, 60);
  panel.show();
  // Gives both windows time to appear before the first recording starts.
  wait(500);

  QScreen* screen = QGuiApplication::primaryScreen();
  KVRecordTarget target;
  target.captured.screen = screen;
  target.captured.scale = screen->devicePixelRatio();
  // The image is sized in device pixels and never filled here: a 1280 x 720 screen at scale 2
  // gives 2560 x 1440, while pointSize stays 1280 x 720.
  target.captured.image = QImage((screen->geometry().size() * target.captured.scale), QImage::Format_RGB32);
  target.captured.pointSize = screen->geometry().size();
  target.kind = KVRecordTarget::Region{QRectF(80, 80, 640, 480)};
  const auto panelId = static_cast<std::uint32_t>(panel.winId());

  const QDir out(folder);
  bool ok = record(target, KVRecordFormat::mp4, false, seconds, 0, panelId, out.filePath("record.mp4"));
  // record() stands before `&& ok` so that it runs even when an earlier recording failed; one
  // failure still makes the exit code 1.
  ok = record(target, KVRecordFormat::gif, true, seconds, 0, panelId, out.filePath("record-compressed.gif")) && ok;
  ok = record(target, KVRecordFormat::gif, false, seconds, 0, panelId, out.filePath("record-plain.gif")) && ok;
  ok = record(target, KVRecordFormat::mp4, false, seconds, 2000, panelId, out.filePath("record-paused.mp4")) && ok;
  return ok ? 0 : 1;
}
