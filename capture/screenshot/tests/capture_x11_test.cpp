// Capture on a real X server (scripts/x11-session: Xvfb with openbox): pictures against the root
// window as ImageMagick reads it, the window list against wmctrl, xwininfo and xprop, raising,
// the key panel and the toast against xdotool.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <map>

#include "capture_service.h"
#include "clock.h"
#include "desktop_testing.h"
#include "key_panel.h"
#include "toast.h"
#include "x11_clients.h"

namespace kelvane {
namespace {

using namespace x11_clients;

// A window of ours painting a pattern that cannot be mistaken for anything else.
class Pattern : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    for (int x = 0; x < width(); x += 16)
      p.fillRect(x, 0, 16, height(), QColor::fromHsv((x * 7) % 360, 200, 90 + (x / 16) % 160));
    p.fillRect(20, 20, 60, 60, QColor(0xFF, 0x00, 0x80));
  }
};

class CaptureX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xlogo", "xclock", "xterm", "wmctrl", "xprop", "xwininfo", "xdotool", "import", "compare");
    test::programHome();
    KVScreenCapture::useBackend(nullptr);
    ASSERT_EQ(KVScreenCapture::backend().kind(), QStringLiteral("x11"));
  }
};

TEST_F(CaptureX11Test, DisplayPictureEqualsTheRootWindow) {
  Client logo(QStringLiteral("xlogo"), QStringLiteral("XLogo"));
  Client clock(QStringLiteral("xclock"), QStringLiteral("XClock"), {QStringLiteral("-update"), QStringLiteral("3600")});
  const std::uint32_t logoWindow = logo.window();
  const std::uint32_t clockWindow = clock.window();
  ASSERT_NE(logoWindow, 0u);
  ASSERT_NE(clockWindow, 0u);
  Pattern pattern;
  pattern.setGeometry(600, 300, 400, 200);
  pattern.show();
  ASSERT_TRUE(test::waitUntil([&] { return pattern.isVisible() && pattern.windowHandle()->isExposed(); }));
  QTest::qWait(500);

  const QString dir = QFileInfo(test::screenshotPath(QStringLiteral("capture"), QStringLiteral("x"))).path();
  const QString ours = dir + QStringLiteral("/display-xvfb.png");
  const QString theirs = dir + QStringLiteral("/root-window-import.png");
  for (const bool shared : {true, false}) {
    const std::vector<KVCapturedScreen> screens =
        shared ? KVScreenCapture::captureAllSCK() : KVScreenCapture::captureAllCG();
    ASSERT_EQ(screens.size(), 1u);
    const KVCapturedScreen& s = screens.front();
    EXPECT_EQ(s.image.size(), QSize(1920, 1080));
    EXPECT_EQ(s.pointSize, QSizeF(1920, 1080));
    EXPECT_EQ(s.scale, 1.0);
    ASSERT_TRUE(s.image.save(ours, "PNG"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), theirs}),
              0);
    QProcess compare;
    compare.start(QStringLiteral("compare"),
                  {QStringLiteral("-metric"), QStringLiteral("AE"), ours, theirs, QStringLiteral("null:")});
    compare.waitForFinished();
    EXPECT_EQ(QString::fromUtf8(compare.readAllStandardError()).trimmed(), QStringLiteral("0")) << "shared " << shared;
    // The pattern is where our window is.
    const QPoint at = pattern.mapToGlobal(QPoint(40, 40));
    EXPECT_EQ(s.image.pixel(at), qRgb(0xFF, 0x00, 0x80));

    // Both programs are listed, by their class.
    QStringList owners;
    for (const KVCapturedWindow& w : s.windows) owners << w.ownerName.value_or(QString());
    EXPECT_TRUE(owners.contains(QStringLiteral("XLogo"))) << owners.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(owners.contains(QStringLiteral("XClock"))) << owners.join(QLatin1Char(',')).toStdString();
  }
}

// Pictures over shared memory keep their own pixels: a later capture never writes into one still
// held, also when it reuses the segment of one that went; every pixel is stored opaque.
TEST_F(CaptureX11Test, SharedMemoryPicturesStayAsTaken) {
  Pattern pattern;
  pattern.setGeometry(600, 300, 400, 200);
  pattern.show();
  ASSERT_TRUE(test::waitUntil([&] { return pattern.isVisible() && pattern.windowHandle()->isExposed(); }));
  const QPoint at = pattern.mapToGlobal(QPoint(40, 40));
  const auto take = [] {
    std::vector<KVCapturedScreen> screens = KVScreenCapture::captureAllSCK();
    return screens.size() == 1 ? screens.front().image : QImage();
  };
  const auto allOpaque = [](const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x)
        if (qAlpha(row[x]) != 255) return false;
    }
    return true;
  };
  ASSERT_TRUE(test::waitUntil([&] { return take().pixel(at) == qRgb(0xFF, 0x00, 0x80); }));
  const QImage first = take();
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(first.format(), QImage::Format_RGB32);
  EXPECT_TRUE(allOpaque(first));

  pattern.hide();
  ASSERT_TRUE(test::waitUntil([&] { return take().pixel(at) != qRgb(0xFF, 0x00, 0x80); }));
  QImage second = take();
  ASSERT_FALSE(second.isNull());
  EXPECT_NE(second.pixel(at), qRgb(0xFF, 0x00, 0x80));
  EXPECT_EQ(first.pixel(at), qRgb(0xFF, 0x00, 0x80));

  // The second's segment comes back and goes to the next picture; the first still holds its own.
  const QImage secondCopy = second.copy();
  second = QImage();
  pattern.show();
  ASSERT_TRUE(test::waitUntil([&] { return take().pixel(at) == qRgb(0xFF, 0x00, 0x80); }));
  const QImage third = take();
  EXPECT_EQ(third.pixel(at), qRgb(0xFF, 0x00, 0x80));
  EXPECT_EQ(first.pixel(at), qRgb(0xFF, 0x00, 0x80));
  EXPECT_NE(secondCopy.pixel(at), qRgb(0xFF, 0x00, 0x80));
  EXPECT_TRUE(allOpaque(third));
  // A picture may outlive the backend that took it.
  KVScreenCapture::useBackend(nullptr);
  EXPECT_EQ(third.pixel(at), qRgb(0xFF, 0x00, 0x80));
}

TEST_F(CaptureX11Test, WindowListMatchesTheWindowManager) {
  Client logo(QStringLiteral("xlogo"), QStringLiteral("XLogo"));
  Client term(QStringLiteral("xterm"), QStringLiteral("XTerm"));
  const std::uint32_t logoWindow = logo.window();
  const std::uint32_t termWindow = term.window();
  ASSERT_NE(logoWindow, 0u);
  ASSERT_NE(termWindow, 0u);
  // Without _NET_WM_PID the process still comes from the X server.
  QProcess::execute(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(logoWindow),
                                              QStringLiteral("-remove"), QStringLiteral("_NET_WM_PID")});
  EXPECT_TRUE(output(QStringLiteral("xprop"),
                     {QStringLiteral("-id"), QString::number(logoWindow), QStringLiteral("_NET_WM_PID")})
                  .contains(QStringLiteral("not found")));
  EXPECT_EQ(KVScreenCapture::ownerPID(logoWindow), logo.pid());
  EXPECT_EQ(KVScreenCapture::ownerPID(termWindow), term.pid());

  // Our own window is never listed.
  Pattern own;
  own.setGeometry(100, 100, 300, 200);
  own.show();
  ASSERT_TRUE(test::waitUntil([&] { return own.windowHandle()->isExposed(); }));
  QTest::qWait(300);

  const auto byDisplay = KVScreenCapture::windowsByDisplay();
  ASSERT_EQ(byDisplay.size(), 1u);
  const std::vector<KVCapturedWindow>& listed = byDisplay.begin()->second;
  std::map<std::uint32_t, KVCapturedWindow> ours;
  for (const KVCapturedWindow& w : listed) ours[w.id] = w;
  EXPECT_EQ(ours.count(static_cast<std::uint32_t>(own.winId())), 0u);

  const auto wm = wmctrlWindows();
  for (std::uint32_t id : {logoWindow, termWindow}) {
    SCOPED_TRACE(id);
    ASSERT_EQ(ours.count(id), 1u);
    const std::vector<int> e = frameExtents(id);
    const QPoint origin = clientOrigin(id);
    const QRectF expected(origin.x() - e[0], origin.y() - e[2], wm.at(id).width + e[0] + e[1],
                          wm.at(id).height + e[2] + e[3]);
    EXPECT_EQ(ours.at(id).localRect, expected);
    EXPECT_EQ(ours.at(id).ownerName, Client::classOf(id));
  }
  // Front to back: the xterm came last, so it is in front of xlogo.
  const auto position = [&](std::uint32_t id) {
    return std::find_if(listed.begin(), listed.end(), [&](const auto& w) { return w.id == id; }) - listed.begin();
  };
  EXPECT_LT(position(termWindow), position(logoWindow));

  // Raising: xlogo becomes the active window.
  KVScreenCapture::raiseWindow(logoWindow, static_cast<std::int32_t>(logo.pid()));
  EXPECT_TRUE(test::waitUntil([&] {
    return output(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed().toUInt() == logoWindow;
  }));

  // A minimised window is not listed.
  ASSERT_TRUE(x11_clients::minimize(logoWindow));
  const auto after = KVScreenCapture::windowsByDisplay();
  bool stillListed = false;
  for (const auto& [display, windows] : after)
    for (const KVCapturedWindow& w : windows) stillListed |= w.id == logoWindow;
  EXPECT_FALSE(stillListed);
}

TEST_F(CaptureX11Test, KeyPanelTakesTypingWhileAnotherProgramWasActive) {
  Client term(QStringLiteral("xterm"), QStringLiteral("XTerm"));
  const std::uint32_t termWindow = term.window();
  ASSERT_NE(termWindow, 0u);
  ASSERT_TRUE(test::xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(termWindow)}));

  KVKeyPanel panel;
  auto* field = new QLineEdit(&panel);
  auto* layout = new QVBoxLayout(&panel);
  layout->addWidget(field);
  panel.resize(320, 60);
  panel.move(500, 400);
  panel.makeKeyAndOrderFront();
  field->setFocus();
  ASSERT_TRUE(test::waitUntil([&] { return panel.isActiveWindow(); }));
  ASSERT_TRUE(test::xdotool(
      {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("kelvane")}));
  EXPECT_TRUE(test::waitUntil([&] { return field->text() == QStringLiteral("kelvane"); }))
      << field->text().toStdString();
  test::saveWindowScreenshot(&panel, QStringLiteral("capture"), QStringLiteral("key-panel"));
}

TEST_F(CaptureX11Test, ToastShowsWithoutTakingTheFocus) {
  Client term(QStringLiteral("xterm"), QStringLiteral("XTerm"));
  const std::uint32_t termWindow = term.window();
  ASSERT_NE(termWindow, 0u);
  ASSERT_TRUE(test::xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(termWindow)}));
  const QString focusBefore = output(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed();
  ASSERT_FALSE(focusBefore.isEmpty());

  // The toast's time runs on the test's own clock: a window manager slow to place it under load
  // must not see it go before the checks below have looked at it.
  VirtualClock clock(WallTime(std::chrono::seconds(1800000000)));
  KVScreenshotToast::useScheduler(&clock);
  const auto systemClock = qScopeGuard([] { KVScreenshotToast::useScheduler(nullptr); });
  KVScreenshotToast::show(QStringLiteral("截图已保存到“图片”文件夹"), nullptr, 3);
  ToastPill* toast = KVScreenshotToast::currentPanel();
  ASSERT_NE(toast, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return toast->windowHandle() && toast->windowHandle()->isExposed(); }));
  // The window manager places it in its own time. Where it is shown is the X server's word: under
  // load Qt's own record of the position has been seen at 0 a minute later.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QRect placed;
  EXPECT_TRUE(test::waitUntil(
      [&] {
        placed = test::serverGeometry(toast);
        return placed.top() == area.top() + KVScreenshotToast::kTopGap;
      },
      60000))
      << "the X server at " << test::rectText(placed) << ", Qt at " << test::rectText(toast->frameGeometry());
  EXPECT_FALSE(toast->isActiveWindow());
  EXPECT_EQ(output(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed(), focusBefore);
  EXPECT_EQ(output(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed().toUInt(), termWindow);

  // The pill on the screen: the top of the screen down to below the toast, across its width.
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect shot(placed.x() - 40, area.top(), placed.width() + 80, placed.bottom() + 1 + 20 - area.top());
  ASSERT_TRUE(screen->grabWindow(0, shot.x(), shot.y(), shot.width(), shot.height())
                  .save(test::screenshotPath(QStringLiteral("capture"), QStringLiteral("toast")), "PNG"));
  // Without a compositor the window is cut to the capsule: its corners show what lies beneath.
  const QImage under = screen->grabWindow(0, placed.x(), placed.y(), placed.width(), placed.height()).toImage();
  const QRectF pill = toast->pillRect();
  const QColor middle = under.pixelColor(pill.center().toPoint());
  EXPECT_LT(middle.lightness(), 60);
  EXPECT_FALSE(toast->mask().isEmpty());

  // Its time runs out: it goes, and the focus never moved.
  QPointer<ToastPill> guard(toast);
  clock.advance(std::chrono::seconds(3));
  clock.advance(std::chrono::milliseconds(KVScreenshotToast::kFadeMs));
  EXPECT_TRUE(test::waitUntil([&] { return KVScreenshotToast::currentPanel() == nullptr; }, 8000));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(guard);
  EXPECT_EQ(output(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed(), focusBefore);
}

}  // namespace
}  // namespace kelvane

const bool kApplication = kelvane::test::addApplicationEnvironment<QApplication>("kelvane-capture-x11-test");
