// The screen colour picker with two monitors: the program runs itself again on the two-output X
// server of scripts/x11-dual-session (DUMMY0 1920×1080 at the left, DUMMY1 3840×2160 to its right)
// with the second display at ratio 1 and 2. There each display gets its own panel, the loupe
// shows the pixel under the pointer on either display, an arrow key moves the pointer by exactly
// one device pixel, and a click copies the pixel ImageMagick reads at the pointer in a dump of the
// screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "../../screenshot/tests/dual_session.h"
#include "color_pick_controller.h"
#include "desktop/desktop_readback.h"
#include "desktop_testing.h"

namespace kelvane {
namespace {

const char* const kInner = "KELVANE_COLORPICK_DUAL_INNER";

QString hexAt(const QImage& dump, QPoint p) {
  return QStringLiteral("#%1").arg(dump.pixel(p) & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

// --- On the two-output server -------------------------------------------------------------------

TEST(ColorPickDualInner, EachDisplayPicksTheRightPixel) {
  const double second = qEnvironmentVariable("KELVANE_SECOND_RATIO").toDouble();
  ASSERT_EQ(QGuiApplication::screens().size(), 2);
  test::programHome();
  // A fine plaid: neighbouring pixels differ, so a pixel off shows.
  ASSERT_EQ(QProcess::execute(QStringLiteral("xsetroot"),
                              {QStringLiteral("-mod"), QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("-fg"),
                               QStringLiteral("#C8553D"), QStringLiteral("-bg"), QStringLiteral("#2D6A8F")}),
            0);
  QTemporaryDir dir;
  const QString dumpPath = dir.filePath(QStringLiteral("root.png"));
  ASSERT_EQ(QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), dumpPath}),
            0);
  const QImage dump = QImage(dumpPath).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(dump.size(), QSize(1920 + 3840, 2160));

  // Device pixels of the desktop, one on each display.
  for (const QPoint start : {QPoint(701, 433), QPoint(1920 + 1203, 877)}) {
    SCOPED_TRACE(start.x());
    ASSERT_TRUE(test::xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(start.x()),
                               QString::number(start.y())}));
    ColorPickController picker(ColorPickServices::live());
    picker.start();
    ASSERT_EQ(picker.overlays().size(), 2u);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.overlays()[i].panel, 60000));
      EXPECT_EQ(picker.overlays()[i].panel->geometry(), QGuiApplication::screens()[i]->geometry());
      EXPECT_EQ(picker.overlays()[i].content->sampler().scale(), i == 0 ? 1.0 : second);
    }
    ColorLoupeContentView* view = picker.overlays()[start.x() < 1920 ? 0 : 1].content;
    ASSERT_TRUE(test::waitUntil([&] { return view->loupe()->isVisible() && view->loupe()->sample; }));
    EXPECT_EQ(view->loupe()->sample->hex, hexAt(dump, start));
    // Wiggle by one device pixel so that the loupe follows a real pointer event.
    for (const char* key : {"Down", "Right"}) {
      QTest::qWait(100);
      ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QString::fromLatin1(key)}));
    }
    const QPoint moved = start + QPoint(1, 1);
    ASSERT_TRUE(test::waitUntil([&] { return test::pointerLocation() == moved; }, 3000))
        << test::pointerLocation().x() << "," << test::pointerLocation().y();
    EXPECT_TRUE(test::waitUntil([&] { return view->loupe()->sample->hex == hexAt(dump, moved); }, 3000));
    QTest::qWait(150);
    test::saveWindowScreenshot(picker.overlays()[start.x() < 1920 ? 0 : 1].panel, QStringLiteral("colorpick"),
                               QStringLiteral("dual-ratio-%1-display-%2").arg(second).arg(start.x() < 1920 ? 1 : 2));
    ASSERT_TRUE(test::xdotool({QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(test::waitUntil([&] { return view->loupe()->flash == ColorLoupeView::Flash::copied; }));
    EXPECT_EQ(test::clipboardText(), hexAt(dump, moved));
    ASSERT_TRUE(test::waitUntil([&] { return !picker.busy(); }, 3000));
    QTest::qWait(300);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// --- In the test run ----------------------------------------------------------------------------

TEST(ColorPickDual, TheRightPixelAtRatiosOneAndTwo) {
  KELVANE_REQUIRE_TOOLS("import", "xsetroot", "xclip");
  test::runOnDualSession(kInner, {"1", "2"});
}

}  // namespace
}  // namespace kelvane

int main(int argc, char** argv) {
  return kelvane::test::dualSessionMain(argc, argv, kelvane::kInner, "ColorPickDualInner.*", "ColorPickDual.*");
}
