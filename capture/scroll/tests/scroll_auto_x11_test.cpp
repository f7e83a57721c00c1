// Automatic scrolling on a real X server (scripts/x11-session). XTEST: absent on a second Xvfb
// started with `-extension XTEST`, posting is refused; present, N posted clicks move a page by
// exactly N steps, `xinput test-xi2 --root` sees them, and a window outside the selection gets no
// wheel. Then the whole flow: a page moving 37 px a click is framed, automatic scrolling runs to
// the bottom, Return, Return puts exactly the page on the clipboard; a click of the user's wheel
// or the pointer leaving stops a run; with synthetic input denied the permission guide shows, its
// restart group after 8 s, and Esc brings the overlay back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "desktop_testing.h"
#include "key_panel.h"
#include "overlay_window.h"
#include "screen_capture.h"
#include "screenshot_actions.h"
#include "screenshot_controller.h"
#include "scroll_capture_controller.h"
#include "scroll_desktop_fixture.h"
#include "scroll_page_fixture.h"
#include "scroll_page_window.h"
#include "synthetic_wheel.h"

namespace kelvane {
namespace {

using Phase = ScrollCaptureModel::Phase;
using SubState = KVOverlayModel::SubState;

const bool kApplication = test::addApplicationEnvironment<QApplication>("scroll-auto-x11");

QString n(int v) { return QString::number(v); }
bool xdo(const QStringList& arguments) { return test::xdotool(arguments); }

// A window that counts the wheel events it gets.
class WheelCounter : public QWidget {
 public:
  WheelCounter() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
    setFixedSize(160, 160);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(200, 80, 60));
    setPalette(p);
    setAutoFillBackground(true);
  }
  int wheels = 0;

 protected:
  void wheelEvent(QWheelEvent* event) override {
    ++wheels;
    event->accept();
  }
};

// `xinput test-xi2 --root`, line-buffered: the raw button presses of the wheel's down button.
class RawButtonWatch {
 public:
  RawButtonWatch() {
    process_.start(QStringLiteral("stdbuf"), {"-oL", "xinput", "test-xi2", "--root"});
    process_.waitForStarted();
  }
  ~RawButtonWatch() {
    process_.kill();
    process_.waitForFinished();
  }
  bool ready() { return process_.state() == QProcess::Running; }
  // Presses of `button` seen so far.
  int presses(int button) {
    text_ += QString::fromUtf8(process_.readAllStandardOutput());
    int count = 0;
    const QStringList blocks = text_.split(QStringLiteral("EVENT type"));
    for (const QString& block : blocks)
      if (block.contains(QStringLiteral("(RawButtonPress)")) &&
          block.contains(QRegularExpression(QStringLiteral("detail: %1\\b").arg(button))))
        ++count;
    return count;
  }

 private:
  QProcess process_;
  QString text_;
};

TEST(ScrollAutoX11, WithoutXtestPostingIsRefused) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  // A server of its own without the extension; it names its display on stdout.
  QProcess server;
  server.start(QStringLiteral("Xvfb"),
               {"-displayfd", "1", "-extension", "XTEST", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
  ASSERT_TRUE(server.waitForStarted());
  ASSERT_TRUE(test::waitUntil([&] { return server.canReadLine(); }, 15000));
  const QByteArray display = ":" + server.readLine().trimmed();
  EXPECT_FALSE(xtestPresent(display.constData()));
  EXPECT_EQ(makeSyntheticWheel(display.constData()), nullptr);
  // The session's server has it.
  EXPECT_TRUE(xtestPresent());
  EXPECT_NE(makeSyntheticWheel(), nullptr);
  const SyntheticInputAccess access = SyntheticInputAccess::live();
  EXPECT_TRUE(access.postingAllowed());
  EXPECT_TRUE(access.trusted());
  server.terminate();
  server.waitForFinished();
}

TEST(ScrollAutoX11, PostedClicksMoveThePageByExactlyTheirStepsAndReachNoOtherWindow) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  KELVANE_REQUIRE_TOOLS("xinput", "stdbuf");
  QApplication::setWheelScrollLines(1);
  const test::ScrollPage page = test::ScrollPage::make(300, 2000, 300, 0, 0, 9);
  test::PageWindow window(page, 37);
  window.move(100, 100);
  window.show();
  WheelCounter other;
  other.move(460, 100);
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, 60000));
  RawButtonWatch raw;
  ASSERT_TRUE(raw.ready());
  // xinput prints nothing until it has selected its events: a probe click outside both windows.
  std::unique_ptr<SyntheticWheel> wheel = makeSyntheticWheel();
  ASSERT_TRUE(wheel);
  ASSERT_TRUE(test::waitUntil(
      [&] {
        wheel->warpPointer(QPoint(20, 20));
        wheel->click(false);
        QTest::qWait(50);
        return raw.presses(4) > 0;
      },
      10000));

  ASSERT_TRUE(wheel->warpPointer(window.geometry().center()));
  const int clicks = 5;
  for (int i = 0; i < clicks; ++i) ASSERT_TRUE(wheel->click(true));
  QScrollBar* bar = window.area->verticalScrollBar();
  EXPECT_TRUE(test::waitUntil([&] { return bar->value() == clicks * 37; }, 5000)) << bar->value();
  EXPECT_TRUE(test::waitUntil([&] { return raw.presses(5) == clicks; }, 5000)) << raw.presses(5);
  QTest::qWait(100);
  EXPECT_EQ(bar->value(), clicks * 37);
  EXPECT_EQ(other.wheels, 0);
  QApplication::setWheelScrollLines(3);
}

class ScrollAutoFlowX11Test : public ::testing::Test, protected test::ScrollCaptureDesktop {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xdotool");
    test::programHome();
    QApplication::setWheelScrollLines(1);
    ASSERT_NO_FATAL_FAILURE(startDesktop(page_, QPoint(120, 90), 37));
    other_.move(600, 90);
    other_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other_, 60000));
  }
  void TearDown() override {
    qunsetenv("KELVANE_TEST_DENY_SYNTHETIC_INPUT");
    stopDesktop();
    QApplication::setWheelScrollLines(3);
  }

  int scrolled() const { return window_->area->verticalScrollBar()->value(); }
  // The capture's own lines of the log: what it made of each frame, for the message of a failure.
  static QString scrollLog() {
    QStringList lines = test::loggedText(test::programHome()).split(QLatin1Char('\n'));
    lines.removeIf([](const QString& line) { return !line.contains(QStringLiteral("滚动截图")); });
    return lines.join(QLatin1Char('\n'));
  }

  // Opens the overlay, frames the page window with a drag, presses S and rests inside.
  void frameAndArm() {
    selection_ = pageRect();
    ASSERT_NO_FATAL_FAILURE(dragAndArm(selection_));
    ASSERT_TRUE(capture());
    const QPoint inside = selection_.center();
    ASSERT_TRUE(xdo({"mousemove", "--sync", n(inside.x()), n(inside.y())}));
    ASSERT_TRUE(test::waitUntil([&] { return capture()->hasBaseline(); }, 5000));
  }

  test::ScrollPage page_ = test::ScrollPage::make(400, 2400, 370, 40, 30, 77);
  WheelCounter other_;
  QRect selection_;
};

TEST_F(ScrollAutoFlowX11Test, APageIsScrolledToItsBottomAndTheClipboardIsThePage) {
  frameAndArm();
  // The preview card's button runs the controller's toggle.
  capture()->toggleAuto();
  ASSERT_TRUE(scroll()->autoScrolling());
  ASSERT_TRUE(test::waitUntil([&] { return scrolled() >= 600; }, 90000)) << scrollLog().toStdString();
  // The first matched steps taught the run what a click does.
  EXPECT_DOUBLE_EQ(capture()->pointsPerClick(), 37);
  test::saveWindowScreenshot(overlayWindow(), QStringLiteral("scroll"), QStringLiteral("auto-running"));
  const int maxTop = page_.page.height() - page_.contentRows();
  ASSERT_TRUE(test::waitUntil([&] { return !scroll()->autoScrolling(); }, 90000)) << scrolled();
  EXPECT_EQ(scroll()->phase(), Phase::bottom) << "stopped at " << scrolled() << " of " << maxTop << "\n"
                                              << scrollLog().toStdString();
  EXPECT_EQ(scroll()->bottomBounceTick(), 1);
  EXPECT_EQ(scrolled(), maxTop);
  EXPECT_EQ(other_.wheels, 0);
  test::saveWindowScreenshot(overlayWindow(), QStringLiteral("scroll"), QStringLiteral("auto-bottom"));

  ASSERT_TRUE(xdo({"key", "Return"}));
  ASSERT_TRUE(test::waitUntil([&] { return scroll()->phase() == Phase::review; }, 10000));
  ASSERT_TRUE(xdo({"key", "Return"}));
  ASSERT_TRUE(test::waitUntil([&] { return controller_->overlays().empty(); }, 10000));
  const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(clip && clip->hasFormat(QStringLiteral("image/png")));
  const QImage result = QImage::fromData(clip->data(QStringLiteral("image/png")), "PNG");
  const QImage truth = page_.truth(maxTop);
  result.save(test::screenshotPath(QStringLiteral("scroll"), QStringLiteral("auto-stitched")));
  EXPECT_EQ(result.size(), truth.size()) << scrollLog().toStdString();
  EXPECT_EQ(test::differingRows(result, truth), 0);
}

TEST_F(ScrollAutoFlowX11Test, TheUsersWheelOrThePointerLeavingStopsARun) {
  frameAndArm();
  capture()->toggleAuto();
  ASSERT_TRUE(test::waitUntil([&] { return scrolled() > 0; }, 10000));
  // A click of the user's wheel inside: the run stops and the click scrolls the page as usual.
  ASSERT_TRUE(xdo({"click", "5"}));
  ASSERT_TRUE(test::waitUntil([&] { return !scroll()->autoScrolling(); }, 5000));
  EXPECT_NE(scroll()->phase(), Phase::armed);
  EXPECT_TRUE(test::loggedText(test::programHome()).contains(QStringLiteral("滚动截图自动滚动停止")));

  capture()->toggleAuto();
  ASSERT_TRUE(scroll()->autoScrolling());
  const int before = scrolled();
  ASSERT_TRUE(test::waitUntil([&] { return scrolled() > before; }, 10000));
  const QPoint outside = other_.geometry().center();
  ASSERT_TRUE(xdo({"mousemove", "--sync", n(outside.x()), n(outside.y())}));
  ASSERT_TRUE(test::waitUntil([&] { return !scroll()->autoScrolling(); }, 5000));
  const int stopped = scrolled();
  QTest::qWait(500);
  EXPECT_EQ(scrolled(), stopped);
  EXPECT_EQ(other_.wheels, 0);
}

TEST_F(ScrollAutoFlowX11Test, WithSyntheticInputDeniedTheGuideShowsAndEscBringsTheOverlayBack) {
  // Test builds honour the switch; xdotool itself still needs the server's XTEST.
  qputenv("KELVANE_TEST_DENY_SYNTHETIC_INPUT", "1");
  frameAndArm();
  capture()->toggleAuto();
  ASSERT_TRUE(capture()->axGuide());
  KVKeyPanel* panel = capture()->axGuide()->panel();
  ASSERT_TRUE(panel);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 60000));
  EXPECT_FALSE(overlayWindow()->isVisible());
  EXPECT_FALSE(scroll()->autoScrolling());
  ASSERT_TRUE(test::waitUntil([&] { return panel->isActiveWindow(); }, 5000));
  test::saveWindowScreenshot(panel, QStringLiteral("scroll"), QStringLiteral("auto-guide"));
  ASSERT_TRUE(test::waitUntil([&] { return capture()->axGuide()->state().showRestart(); }, 12000));
  QTest::qWait(200);
  test::saveWindowScreenshot(panel, QStringLiteral("scroll"), QStringLiteral("auto-guide-restart"));
  ASSERT_TRUE(xdo({"key", "Escape"}));
  ASSERT_TRUE(test::waitUntil([&] { return capture()->axGuide() == nullptr; }, 5000));
  EXPECT_TRUE(test::waitUntil([&] { return overlayWindow()->isVisible(); }, 5000));
  EXPECT_FALSE(scroll()->autoScrolling());
  EXPECT_EQ(model().subState(), SubState::scrolling);
  QTest::qWait(200);
  test::saveWindowScreenshot(overlayWindow(), QStringLiteral("scroll"), QStringLiteral("auto-guide-later"));
}

}  // namespace
}  // namespace kelvane
