// The scrolling capture's desktop pieces on a real X server (scripts/x11-session). The grab below a
// full-screen override-redirect window is the window underneath as ImageMagick reads it, with and
// without a compositing manager, composed from the windows' own pixmaps: a window of ours above the
// overlay never shows, nor the overlay when its hole closes. On a server without Composite (the
// test runs itself again in a session whose Xvfb has it turned off) the grab reads the screen
// through the hole. The pointer passes through the pass-through area only; wheel clicks anywhere
// reach the pointer watch.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <csignal>
#include <future>

#include "desktop_testing.h"
#include "locations.h"
#include "screen_capture.h"
#include "scroll_capture_desktop.h"
#include "scroll_page_fixture.h"

namespace kelvane {
namespace {

const bool kApplication = test::addApplicationEnvironment<QApplication>("scroll-desktop-x11");

// A window painting stripes of many colours; it counts the presses it gets.
class Stripes : public QWidget {
 public:
  Stripes() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
    setFixedSize(300, 200);
  }
  int presses = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    for (int y = 0; y < height(); y += 4)
      for (int x = 0; x < width(); x += 10) p.fillRect(x, y, 10, 4, QColor::fromHsv((x * 7 + y * 3) % 360, 200, 220));
  }
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// A small green window of ours above everything.
class Panel : public QWidget {
 public:
  Panel()
      : QWidget(nullptr,
                Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint) {
    setFixedSize(80, 60);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 160, 0)); }
};

// A full-screen window above everything, red, counting the presses it gets.
class Cover : public QWidget {
 public:
  Cover()
      : QWidget(nullptr,
                Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint) {
    setGeometry(QGuiApplication::primaryScreen()->geometry());
  }
  int presses = 0;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::red); }
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

using test::Compositor;

bool exposed(QWidget& window) {
  return test::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 5000);
}

// An X window ("root" for the screen) as ImageMagick reads it, read from its output and kept under
// the running test's name: the tests of this file run side by side, and one that read a file another
// was still writing got no picture.
QImage importWindow(const QString& window, const QString& name) {
  QProcess import;
  import.start(QStringLiteral("import"), {QStringLiteral("-window"), window, QStringLiteral("png:-")});
  if (!import.waitForFinished(30000) || import.exitStatus() != QProcess::NormalExit || import.exitCode() != 0)
    return {};
  const QImage image = QImage::fromData(import.readAllStandardOutput(), "PNG");
  const ::testing::TestInfo* running = ::testing::UnitTest::GetInstance()->current_test_info();
  image.save(
      test::screenshotPath(QStringLiteral("scroll"),
                           (running ? QString::fromUtf8(running->name()) + QStringLiteral("-") : QString()) + name));
  return image.convertToFormat(QImage::Format_RGB32);
}
QImage importWindow(QWidget& window, const QString& name) {
  return importWindow(QString::number(window.winId()), name);
}

class ScrollDesktopX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xdotool", "import", "xcompmgr");
    stripes_.move(200, 150);
    stripes_.show();
    ASSERT_TRUE(exposed(stripes_));
    // Read before anything covers it, once the server shows what the window painted.
    const QImage painted = stripes_.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_TRUE(test::waitUntil(
        [&] {
          below_ = importWindow(stripes_, QStringLiteral("below-import"));
          return below_.size() == painted.size() && test::differingRows(below_, painted) == 0;
        },
        5000));
    cover_.show();
    ASSERT_TRUE(exposed(cover_));
    hole_ = QRect(stripes_.mapToGlobal(QPoint(40, 30)), QSize(200, 120));
  }

  // The grab of the hole becomes the window below as ImageMagick read it before anything covered
  // it (the window repaints what the hole uncovered, or what its redirection asked for).
  void expectTheWindowBelow(BelowWindowGrabber& grabber, const QString& name) {
    ASSERT_FALSE(below_.isNull());
    const QImage want = below_.copy(QRect(QPoint(40, 30), hole_.size()));
    QImage got;
    EXPECT_TRUE(test::waitUntil(
        [&] {
          got = grabber.grab(hole_).convertToFormat(QImage::Format_RGB32);
          return test::differingRows(got, want) == 0;
        },
        5000));
    got.save(test::screenshotPath(QStringLiteral("scroll"), name + QStringLiteral("-grab")));
  }

  // What the screen shows at `at` (global), read by ImageMagick.
  static QRgb onScreen(QPoint at) {
    const QImage screen = importWindow(QStringLiteral("root"), QStringLiteral("below-screen"));
    return screen.valid(at) ? screen.pixel(at) : 0;
  }

  void composedGrab(const QString& name) {
    setWindowHole(std::uint32_t(cover_.winId()), cover_.size(), hole_);
    std::unique_ptr<BelowWindowGrabber> grabber = makeBelowWindowGrabber(std::uint32_t(cover_.winId()));
    ASSERT_TRUE(grabber);
    ASSERT_TRUE(grabber->composes());
    // A window of ours above the overlay over part of the selection (where the preview card goes).
    Panel panel;
    panel.move(hole_.topLeft() + QPoint(20, 20));
    panel.show();
    ASSERT_TRUE(exposed(panel));
    EXPECT_TRUE(test::waitUntil([&] { return onScreen(hole_.topLeft() + QPoint(30, 30)) == qRgb(0, 160, 0); }, 5000));
    expectTheWindowBelow(*grabber, name);
    // The hole closed: the screen shows the overlay, the grab still the window below it.
    setWindowHole(std::uint32_t(cover_.winId()), cover_.size(), std::nullopt);
    EXPECT_TRUE(
        test::waitUntil([&] { return onScreen(hole_.bottomRight() - QPoint(10, 10)) == qRgb(255, 0, 0); }, 5000));
    expectTheWindowBelow(*grabber, name + QStringLiteral("-covered"));
  }

  Stripes stripes_;
  Cover cover_;
  QRect hole_;
  QImage below_;
};

TEST_F(ScrollDesktopX11Test, TheWindowsBelowTheOverlayAreComposedFromTheirOwnPixels) { composedGrab("below"); }

// A program busy when the capture starts: the server fills the pixmap of each window it redirects
// with what the screen showed there (here the red overlay; in a capture its selection frame and
// handles) or with the window's background, and the window holds its own pixels again only once its
// program has drawn it. The first grab waits for that, however long the program takes (here it is
// stopped for a while), and reads the program's own picture.
TEST_F(ScrollDesktopX11Test, TheFirstGrabWaitsForABusyProgramToDrawItsWindow) {
  KELVANE_REQUIRE_TOOLS("xlogo", "xwininfo");
  const QString title = QStringLiteral("kelvane-logo-%1").arg(QCoreApplication::applicationPid());
  cover_.hide();
  QProcess logo;
  logo.start(QStringLiteral("xlogo"), {"-geometry", "240x180+620+160", "-title", title});
  ASSERT_TRUE(logo.waitForStarted());
  const auto stop = qScopeGuard([&] {
    ::kill(pid_t(logo.processId()), SIGCONT);
    logo.kill();
    logo.waitForFinished();
  });
  QProcess search;
  search.start(QStringLiteral("xdotool"), {"search", "--sync", "--name", title});
  ASSERT_TRUE(search.waitForFinished(30000));
  const QString window = QString::fromUtf8(search.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
  ASSERT_FALSE(window.isEmpty());
  // Where the window manager put it, and its picture once drawn (black on white, no red).
  QImage painted;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        painted = importWindow(window, QStringLiteral("logo"));
        if (painted.isNull() || painted.pixelColor(0, 0) != Qt::white) return false;
        for (int x = 0; x < painted.width(); ++x)
          if (painted.pixelColor(x, painted.height() / 2) == Qt::black) return true;
        return false;
      },
      60000));
  const QRect rect = test::windowGeometry(window);
  ASSERT_EQ(rect.size(), painted.size());
  // The overlay comes over it, and its program stops answering.
  cover_.show();
  cover_.raise();
  ASSERT_TRUE(test::waitUntil([&] { return onScreen(rect.center()) == qRgb(255, 0, 0); }, 60000));
  ASSERT_EQ(::kill(pid_t(logo.processId()), SIGSTOP), 0);

  std::unique_ptr<BelowWindowGrabber> grabber = makeBelowWindowGrabber(std::uint32_t(cover_.winId()));
  ASSERT_TRUE(grabber);
  ASSERT_TRUE(grabber->composes());
  std::future<QImage> first = std::async(std::launch::async, [&] { return grabber->grab(rect); });
  // The program stays busy for a second and a half, unless the grab did not wait for it.
  const bool returnedWhileBusy = first.wait_for(std::chrono::milliseconds(1500)) == std::future_status::ready;
  ASSERT_EQ(::kill(pid_t(logo.processId()), SIGCONT), 0);
  const QImage got = first.get().convertToFormat(QImage::Format_RGB32);
  got.save(test::screenshotPath(QStringLiteral("scroll"), QStringLiteral("busy-program-first-grab")));
  EXPECT_FALSE(returnedWhileBusy);
  EXPECT_EQ(got.size(), rect.size());
  EXPECT_EQ(test::differingRows(got, painted), 0);
}

TEST_F(ScrollDesktopX11Test, TheWindowsBelowTheOverlayAreComposedUnderACompositor) {
  Compositor compositor;
  ASSERT_TRUE(compositor.running());
  composedGrab("below-composited");
}

// Runs only inside the session without Composite that the next test starts.
// Run twice: here it starts itself again in a session of its own whose X server lacks Composite,
// where it checks the screen grab through the hole.
TEST_F(ScrollDesktopX11Test, WithoutCompositeTheScreenIsReadThroughTheHole) {
  if (!qEnvironmentVariableIsSet("KELVANE_NO_COMPOSITE_SESSION")) {
    KELVANE_REQUIRE(test::missingDesktopSession());
    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KELVANE_NO_COMPOSITE_SESSION"), QStringLiteral("1"));
    env.insert(QStringLiteral("KELVANE_XVFB_ARGS"), QStringLiteral("-extension Composite"));
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start(
        QString::fromUtf8(kelvane::test::location("KELVANE_SOURCE_DIR")) + QStringLiteral("/scripts/x11-session"),
        {QCoreApplication::applicationFilePath(),
         QStringLiteral("--gtest_filter=ScrollDesktopX11Test.WithoutCompositeTheScreenIsReadThroughTheHole")});
    ASSERT_TRUE(inner.waitForFinished(120000));
    const QString out = QString::fromUtf8(inner.readAll());
    EXPECT_EQ(inner.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
    return;
  }
  setWindowHole(std::uint32_t(cover_.winId()), cover_.size(), hole_);
  std::unique_ptr<BelowWindowGrabber> grabber = makeBelowWindowGrabber(std::uint32_t(cover_.winId()));
  ASSERT_TRUE(grabber);
  EXPECT_FALSE(grabber->composes());
  expectTheWindowBelow(*grabber, QStringLiteral("below-root"));
  // The hole closed: the grab is the overlay again.
  setWindowHole(std::uint32_t(cover_.winId()), cover_.size(), std::nullopt);
  EXPECT_TRUE(test::waitUntil([&] { return grabber->grab(hole_).pixel(5, 5) == qRgb(255, 0, 0); }, 5000));
}

TEST_F(ScrollDesktopX11Test, ClicksPassThroughTheAreaOnlyAndWheelClicksReachTheWatch) {
  std::vector<std::pair<double, double>> wheels;
  int releases = 0;
  PointerWatch::Handlers handlers;
  handlers.wheel = [&](double dx, double dy) { wheels.emplace_back(dx, dy); };
  handlers.leftReleased = [&] { ++releases; };
  std::unique_ptr<PointerWatch> watch = makePointerWatch(handlers);
  ASSERT_TRUE(watch);
  setWindowPassThrough(std::uint32_t(cover_.winId()), cover_.size(), hole_, false);
  const auto clickAt = [](QPoint at) {
    return test::xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                          QString::number(at.y())}) &&
           test::xdotool({QStringLiteral("click"), QStringLiteral("1")});
  };
  ASSERT_TRUE(clickAt(hole_.center()));
  EXPECT_TRUE(test::waitUntil([&] { return stripes_.presses == 1; }, 5000));
  ASSERT_TRUE(clickAt(hole_.topLeft() - QPoint(10, 10)));
  EXPECT_TRUE(test::waitUntil([&] { return cover_.presses == 1; }, 5000));
  EXPECT_EQ(stripes_.presses, 1);
  EXPECT_TRUE(test::waitUntil([&] { return releases == 2; }, 5000));

  // Wheel clicks are seen wherever they go, in and outside the area.
  ASSERT_TRUE(test::xdotool({QStringLiteral("click"), QStringLiteral("5")}));
  ASSERT_TRUE(test::xdotool({QStringLiteral("click"), QStringLiteral("4")}));
  EXPECT_TRUE(test::waitUntil([&] { return wheels.size() == 2; }, 5000));
  if (wheels.size() == 2) {
    EXPECT_EQ(wheels[0], std::make_pair(0.0, -1.0));
    EXPECT_EQ(wheels[1], std::make_pair(0.0, 1.0));
  }
  // Everywhere: the cover takes nothing.
  setWindowPassThrough(std::uint32_t(cover_.winId()), cover_.size(), hole_, true);
  ASSERT_TRUE(clickAt(hole_.topLeft() - QPoint(20, 20)));
  test::waitUntil([] { return false; }, 200);
  EXPECT_EQ(cover_.presses, 1);
}

}  // namespace
}  // namespace kelvane
