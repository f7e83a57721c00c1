// The desktop's frame source under Xvfb: frames only while something moves, our panel never in
// them, the pointer drawn when asked, no grabs while nothing changes; outputs read with ImageMagick.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop_testing.h"
#include "record_fakes.h"
#include "x11_frame_source.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("record_recorder_x11_test", [] { test::programHome().apply(); });

QWidget* solidWindow(QColor colour, QRect rect, Qt::WindowFlags flags = {}) {
  auto* window = new QWidget(nullptr, flags);
  window->setAttribute(Qt::WA_DeleteOnClose);
  QPalette palette;
  palette.setColor(QPalette::Window, colour);
  window->setPalette(palette);
  window->setAutoFillBackground(true);
  window->setGeometry(rect);
  window->show();
  return window;
}

KVRecordTarget screenTarget(QRectF region) {
  QScreen* screen = QGuiApplication::primaryScreen();
  KVRecordTarget target;
  target.captured.screen = screen;
  target.captured.image = QImage(screen->geometry().size(), QImage::Format_RGB32);
  target.captured.scale = 1;
  target.captured.pointSize = screen->geometry().size();
  target.kind = KVRecordTarget::Region{region};
  return target;
}

// How many pixels of `image` are close to `colour`.
int pixelsLike(const QImage& image, QColor colour) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
          std::abs(c.blue() - colour.blue()) < 40)
        ++count;
    }
  return count;
}

// Waits until the windows are on the screen and it has stopped changing (on a busy machine the
// window manager frames, places and focuses them late): `area` grabbed twice running is the same
// and shows each of `colours`.
bool untilStill(QRect area, std::initializer_list<QColor> colours) {
  const auto grab = [area] {
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
  };
  QImage last = grab();
  return test::waitUntil(
      [&] {
        QTest::qWait(150);
        const QImage now = grab();
        bool still = now == last;
        for (const QColor& colour : colours) still = still && pixelsLike(now, colour) > 0;
        last = now;
        return still;
      },
      60000);
}

TEST(X11Recording, FramesOnlyWhileAWindowMovesAndOurPanelNeverInThem) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "convert");
  QWidget* moving = solidWindow(QColor(220, 30, 30), QRect(60, 60, 160, 120));
  // A panel of ours inside the rectangle, above the moving window's path.
  QWidget* panel =
      solidWindow(QColor(255, 0, 255), QRect(200, 100, 90, 70),
                  Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint);
  ASSERT_TRUE(untilStill(QRect(0, 0, 480, 320), {QColor(220, 30, 30), QColor(255, 0, 255)}));

  KVRecordSettings settings;
  settings.format = KVRecordFormat::gif;
  settings.gifCompress = false;
  settings.fps = 15;
  settings.showsCursor = false;
  KVRecorderEnvironment env = KVRecorderEnvironment::system();
  QTemporaryDir folder;
  env.temporaryFolder = folder.path();
  KVScreenRecorder recorder(screenTarget(QRectF(0, 0, 480, 320)), KVRecordFormat::gif, settings, env);
  std::vector<double> ticks;
  recorder.onTick = [&](std::size_t, double elapsed) { ticks.push_back(elapsed); };
  ASSERT_TRUE(recorder.start({static_cast<std::uint32_t>(panel->winId())}));

  ASSERT_TRUE(test::waitUntil([&] { return !ticks.empty(); }, 60000));
  // Counted in the source's own looks at the screen, not in time: under load a look can come late.
  const auto looksAtAStillScreen = [&](long looks) {
    const long from = recorder.sparedGrabs();
    const bool looked = test::waitUntil([&] { return recorder.sparedGrabs() >= from + looks; }, 60000);
    recorder.drain();
    QCoreApplication::processEvents();
    return looked;
  };
  ASSERT_TRUE(looksAtAStillScreen(20));
  EXPECT_EQ(ticks.size(), 1u) << "a still screen gives its first frame only";
  const std::string window = std::to_string(moving->winId());
  for (int step = 1; step <= 10; ++step) {
    const std::size_t before = ticks.size();
    test::xdotool({QStringLiteral("windowmove"), QString::fromStdString(window), QString::number(60 + step * 20),
                   QString::number(60 + step * 8)});
    EXPECT_TRUE(test::waitUntil([&] { return ticks.size() > before; }, 60000)) << "no frame for move " << step;
  }
  // A move may still give a second frame; once the source has looked twice and seen nothing, the
  // screen stands still, and from then on nothing more comes.
  std::size_t afterMoves = 0;
  for (int round = 0; round < 20 && afterMoves != ticks.size(); ++round) {
    afterMoves = ticks.size();
    ASSERT_TRUE(looksAtAStillScreen(2));
  }
  EXPECT_GE(afterMoves, 10u);
  ASSERT_TRUE(looksAtAStillScreen(20));
  EXPECT_EQ(ticks.size(), afterMoves) << "no frames once the window stands still";

  const auto result = recorder.stop();
  ASSERT_TRUE(result && result->gifData);
  const QString gif =
      test::screenshotPath(QStringLiteral("record"), QStringLiteral("window-moves")).replace(".png", ".gif");
  ASSERT_TRUE(test::writeGif(*result, gif));
  QTemporaryDir frames;
  ASSERT_EQ(QProcess::execute(QStringLiteral("convert"),
                              {gif, QStringLiteral("-coalesce"), frames.filePath(QStringLiteral("f-%03d.png"))}),
            0);
  const QStringList pictures = QDir(frames.path()).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
  ASSERT_GE(pictures.size(), 5);
  int red = 0;
  for (const QString& name : pictures) {
    const QImage frame(frames.filePath(name));
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(pixelsLike(frame, QColor(255, 0, 255)), 0) << name.toStdString();
    red += pixelsLike(frame, QColor(220, 30, 30));
  }
  EXPECT_GT(red, 0);
  QImage(frames.filePath(pictures.last()))
      .save(test::screenshotPath(QStringLiteral("record"), QStringLiteral("last-frame")));
  moving->close();
  panel->close();
}

TEST(X11Recording, AWindowIsFollowedWhileItMovesAndItsClosingEndsTheStream) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool", "convert");
  QWidget* moving = solidWindow(QColor(30, 160, 60), QRect(80, 90, 200, 140));
  // Another program's window over part of it: not part of the recording.
  QWidget* cover =
      solidWindow(QColor(40, 40, 230), QRect(0, 0, 600, 120),
                  Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint);
  ASSERT_TRUE(untilStill(QRect(0, 0, 600, 240), {QColor(30, 160, 60), QColor(40, 40, 230)}));
  KVRecordTarget target = screenTarget(QRectF());
  // The window with its frame, as the window list gives it.
  const QRect frameRect = moving->frameGeometry();
  target.kind = KVRecordTarget::Window{static_cast<std::uint32_t>(moving->winId()), QRectF(frameRect)};

  KVRecordSettings settings;
  settings.format = KVRecordFormat::gif;
  settings.gifCompress = false;
  settings.fps = 15;
  settings.showsCursor = true;
  KVRecorderEnvironment env = KVRecorderEnvironment::system();
  QTemporaryDir folder;
  env.temporaryFolder = folder.path();
  KVScreenRecorder recorder(target, KVRecordFormat::gif, settings, env);
  int autoStops = 0;
  recorder.onAutoStop = [&](KVAutoStop) { ++autoStops; };
  ASSERT_TRUE(recorder.start({}));
  const QString window = QString::number(moving->winId());
  for (int step = 1; step <= 6; ++step) {
    test::xdotool(
        {QStringLiteral("windowmove"), window, QString::number(80 + step * 40), QString::number(90 + step * 20)});
    // A busy program: it answers the request to draw itself again only after it was moved.
    if (step == 1) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    QTest::qWait(120);
  }
  // The pointer over the window: drawn into the next frame.
  test::xdotool({QStringLiteral("mousemove"), QString::number(moving->geometry().center().x()),
                 QString::number(moving->geometry().center().y())});
  QTest::qWait(400);
  moving->close();
  EXPECT_TRUE(test::waitUntil([&] { return autoStops > 0; }, 60000));
  QCoreApplication::processEvents();
  EXPECT_EQ(autoStops, 1);
  const auto result = recorder.stop();
  ASSERT_TRUE(result && result->gifData);
  EXPECT_EQ(result->pixelSize, QSize(evenSize(frameRect.width()), evenSize(frameRect.height())));
  EXPECT_TRUE(test::loggedText(test::programHome()).contains(QStringLiteral("录屏流异常停止 — window")));

  QTemporaryDir frames;
  const QString gif = frames.filePath(QStringLiteral("window.gif"));
  ASSERT_TRUE(test::writeGif(*result, gif));
  ASSERT_EQ(QProcess::execute(QStringLiteral("convert"),
                              {gif, QStringLiteral("-coalesce"), frames.filePath(QStringLiteral("f-%03d.png"))}),
            0);
  const QStringList pictures = QDir(frames.path()).entryList({QStringLiteral("f-*.png")}, QDir::Files, QDir::Name);
  ASSERT_GE(pictures.size(), 1);
  // Every frame is the window itself, wherever it stood, never what covers it; the pointer shows
  // once it is over the window.
  int lastGreen = 0;
  for (const QString& name : pictures) {
    const QImage frame(frames.filePath(name));
    lastGreen = pixelsLike(frame, QColor(30, 160, 60));
    EXPECT_GT(lastGreen, 200 * 140 * 9 / 10) << name.toStdString();
    EXPECT_EQ(pixelsLike(frame, QColor(40, 40, 230)), 0) << name.toStdString();
  }
  EXPECT_LT(lastGreen, 200 * 140 - 20) << "no pointer drawn";
  cover->close();
  QImage(frames.filePath(pictures.last()))
      .save(test::screenshotPath(QStringLiteral("record"), QStringLiteral("window-with-pointer")));
}

// The desktop's frame source over the top-left 400 x 300 of the screen.
std::expected<std::unique_ptr<KVFrameSource>, KVRecordError> sourceOver400x300(int fps, bool showsCursor) {
  KVFrameSource::Config config;
  config.fps = fps;
  config.showsCursor = showsCursor;
  const KVRecordTarget target = screenTarget(QRectF(0, 0, 400, 300));
  return makeX11FrameSource(target, computeRecordSizes(target, KVRecordResolution::p1080), config, Clock::system());
}

TEST(X11Recording, NothingIsGrabbedWhileTheScreenStandsStill) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xdotool");
  QWidget* moving = solidWindow(QColor(30, 60, 200), QRect(40, 40, 120, 90));
  ASSERT_TRUE(untilStill(QRect(0, 0, 400, 300), {QColor(30, 60, 200)}));
  auto source = sourceOver400x300(20, true);
  ASSERT_TRUE(source);
  std::atomic<int> frames = 0;
  ASSERT_TRUE((*source)->start([&](KVScreenFrame) { ++frames; }, [](QString) {}));
  ASSERT_TRUE(test::waitUntil([&] { return frames.load() == 1; }, 60000));
  // A still screen: the damage reports say so, and the grabs are spared but for one a second (its
  // picture is the last one, so no frame). Counted in the source's looks: under load they come late.
  ASSERT_TRUE(test::waitUntil([&] { return (*source)->sparedGrabs() >= 20; }, 60000));
  EXPECT_EQ(frames.load(), 1);
  // A moving window is reported and grabbed, each move; so is the pointer, which is drawn.
  const QString window = QString::number(moving->winId());
  for (int step = 1; step <= 5; ++step) {
    const int before = frames.load();
    test::xdotool({QStringLiteral("windowmove"), window, QString::number(40 + step * 30), QStringLiteral("40")});
    EXPECT_TRUE(test::waitUntil([&] { return frames.load() > before; }, 60000)) << "no frame for move " << step;
  }
  const int afterMoves = frames.load();
  test::xdotool({QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("250")});
  EXPECT_TRUE(test::waitUntil([&] { return frames.load() > afterMoves; }, 60000));
  (*source)->stop();
  moving->close();
}

// A window that fills itself with red and blue in turn, as fast as the event loop lets it.
class Alternating final : public QWidget {
 public:
  Alternating() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
    timer_.callOnTimeout([this] {
      red_ = !red_;
      repaint();
    });
    timer_.start(4);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), red_ ? Qt::red : Qt::blue); }

 private:
  QTimer timer_;
  bool red_ = false;
};

TEST(X11Recording, FramesAreNeverTorn) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  // Each grab is one request the X server answers whole, so a window that shows each picture in one
  // request (as Qt's windows do) is never caught half red, half blue.
  Alternating window;
  window.setGeometry(QRect(20, 20, 360, 260));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
  auto source = sourceOver400x300(60, false);
  ASSERT_TRUE(source);
  std::mutex lock;
  std::vector<QImage> frames;
  ASSERT_TRUE((*source)->start(
      [&](KVScreenFrame frame) {
        std::lock_guard guard(lock);
        if (frames.size() < 40) frames.push_back(frame.image.copy(QRect(20, 20, 360, 260)));
      },
      [](QString) {}));
  ASSERT_TRUE(test::waitUntil(
      [&] {
        std::lock_guard guard(lock);
        return frames.size() >= 40;
      },
      60000));
  (*source)->stop();
  int red = 0, blue = 0;
  for (const QImage& frame : frames) {
    const int reds = pixelsLike(frame, Qt::red), blues = pixelsLike(frame, Qt::blue);
    EXPECT_EQ(reds + blues, 360 * 260);
    EXPECT_TRUE(reds == 0 || blues == 0) << reds << " red and " << blues << " blue pixels in one frame";
    red += reds > 0;
    blue += blues > 0;
  }
  EXPECT_GT(red, 0);
  EXPECT_GT(blue, 0);
}

TEST(X11Recording, WaylandAndMissingDisplaysAreUnsupported) {
  const QByteArray saved = qgetenv("XDG_SESSION_TYPE");
  qputenv("XDG_SESSION_TYPE", "wayland");
  const auto made = makeX11FrameSource(screenTarget(QRectF(0, 0, 10, 10)), KVRecordSizes{}, {}, Clock::system());
  QTemporaryDir folder;
  KVRecorderEnvironment env = KVRecorderEnvironment::system();
  env.temporaryFolder = folder.path();
  KVScreenRecorder recorder(screenTarget(QRectF(0, 0, 64, 64)), KVRecordFormat::mp4, KVRecordSettings{}, env);
  const auto started = recorder.start({});
  if (saved.isNull())
    qunsetenv("XDG_SESSION_TYPE");
  else
    qputenv("XDG_SESSION_TYPE", saved);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind, KVRecordError::Kind::unsupported);
  EXPECT_TRUE(made.error().message.contains(QStringLiteral("X11")));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, KVRecordError::Kind::unsupported);
  EXPECT_EQ(recorder.stop(), std::nullopt);
  EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

}  // namespace
}  // namespace kelvane
