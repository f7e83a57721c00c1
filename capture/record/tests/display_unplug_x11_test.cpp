// A display unplugged while it is recorded, on the two-output X server of scripts/x11-dual-session:
// the right-hand output is turned off with xrandr mid-recording. The stream ends on its own (the
// error line, one stop request) and the MP4 recorded so far is kept and plays (ffprobe).
#include <QApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "../../screenshot/tests/dual_session.h"
#include "desktop_testing.h"
#include "record_fakes.h"
#include "screen_capture.h"
#include "screen_recorder.h"

namespace kelvane {
namespace {

constexpr const char* kInner = "KELVANE_RECORD_UNPLUG_INNER";

// A window that repaints in another colour every 40 ms, so the recording has frames to take.
class Flicker final : public QWidget {
 public:
  Flicker() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
    timer_.callOnTimeout([this] {
      ++step_;
      update();
    });
    timer_.start(40);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), QColor::fromHsv((step_ * 17) % 360, 200, 220));
  }

 private:
  QTimer timer_;
  int step_ = 0;
};

// --- Inside the dual session ---------------------------------------------------------------------

TEST(RecordUnplugInner, ADisplayTurnedOffMidRecordingEndsTheStreamAndKeepsTheFile) {
  test::TemporaryHome& home = test::programHome();
  CaptureDisplay second;
  for (const CaptureDisplay& display : makeX11ScreenCaptureBackend()->displays())
    if (display.screen && display.screen->name() == QStringLiteral("DUMMY1")) second = display;
  ASSERT_NE(second.id, 0u);

  Flicker flicker;
  flicker.setGeometry(QRect(second.screen->geometry().topLeft() + QPoint(80, 60), QSize(320, 200)));
  flicker.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&flicker, 60000));

  KVRecordTarget target;
  target.captured.screen = second.screen;
  target.captured.displayID = second.id;
  target.captured.image = QImage(second.pixelRect.size(), QImage::Format_RGB32);
  target.captured.scale = 1;
  target.captured.pointSize = QSizeF(second.pixelRect.size());
  target.kind = KVRecordTarget::Region{QRectF(40, 40, 480, 300)};
  KVRecordSettings settings;
  settings.fps = 15;
  settings.systemAudio = false;
  QTemporaryDir folder;
  KVRecorderEnvironment env = KVRecorderEnvironment::system();
  env.temporaryFolder = folder.path();
  KVScreenRecorder recorder(target, KVRecordFormat::mp4, settings, env);
  int autoStops = 0;
  recorder.onAutoStop = [&](KVAutoStop) { ++autoStops; };
  int ticks = 0;
  recorder.onTick = [&](std::size_t, double) { ++ticks; };
  ASSERT_TRUE(recorder.start({}));
  // A few frames first (a whole 4K display is grabbed each time, which a loaded machine makes slow).
  ASSERT_TRUE(test::waitUntil([&] { return ticks >= 4; }, 30000));
  ASSERT_EQ(autoStops, 0);

  ASSERT_EQ(QProcess::execute(QStringLiteral("xrandr"),
                              {QStringLiteral("--output"), QStringLiteral("DUMMY1"), QStringLiteral("--off")}),
            0);
  ASSERT_TRUE(test::waitUntil([&] { return autoStops > 0; }, 5000));
  QTest::qWait(300);
  EXPECT_EQ(autoStops, 1);
  const auto result = recorder.stop();
  ASSERT_TRUE(result && result->mp4Path);
  EXPECT_TRUE(test::loggedText(home).contains(QStringLiteral("录屏流异常停止 — display")));
  const QJsonObject probed = test::probe(*result->mp4Path);
  const QJsonArray streams = probed[QStringLiteral("streams")].toArray();
  ASSERT_EQ(streams.size(), 1);
  EXPECT_EQ(streams[0].toObject()[QStringLiteral("codec_name")].toString(), QStringLiteral("h264"));
  EXPECT_EQ(streams[0].toObject()[QStringLiteral("width")].toInt(), 480);
  // Every frame taken before the display went is in the file, which lasts as long as reported.
  EXPECT_GE(streams[0].toObject()[QStringLiteral("nb_read_frames")].toString().toInt(), 4);
  EXPECT_NEAR(probed[QStringLiteral("format")].toObject()[QStringLiteral("duration")].toString().toDouble(),
              result->duration, 0.3);
  QFile::remove(*result->mp4Path);
}

// --- In the test run ----------------------------------------------------------------------------

TEST(RecordUnplug, ADisplayTurnedOffMidRecording) {
  KELVANE_REQUIRE_TOOLS("ffprobe");
  test::runOnDualSession(kInner, {"1"});
}

}  // namespace
}  // namespace kelvane

int main(int argc, char** argv) {
  return kelvane::test::dualSessionMain(argc, argv, kelvane::kInner, "RecordUnplugInner.*", "RecordUnplug.*");
}
