// The capture overlays with two monitors: the program runs itself again on the two-output X server
// of scripts/x11-dual-session (DUMMY0 1920×1080 at the left, DUMMY1 3840×2160 to its right), with
// the second display at ratio 1, 1.5 and 2, and checks there that each display gets its own
// overlay with the display's geometry, that the one under the pointer takes the keys, and that in
// full mode each shows its display's frozen picture pixel for pixel, also when the next capture
// after the displays changed places reuses the windows kept from the first.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <array>

#include "desktop_testing.h"
#include "dual_session.h"
#include "overlay_window.h"
#include "screenshot_controller.h"

namespace kelvane {
namespace {

const char* const kInner = "KELVANE_OVERLAY_DUAL_INNER";

// --- On the two-output server -------------------------------------------------------------------

TEST(OverlayDualInner, OneOverlayPerDisplayCrispAndTheOneUnderThePointerHasTheKeys) {
  const double second = qEnvironmentVariable("KELVANE_SECOND_RATIO").toDouble();
  ASSERT_EQ(QGuiApplication::screens().size(), 2);
  test::programHome();
  // Something to tell pixels apart on both displays: a plaid desktop and an xlogo on each.
  ASSERT_EQ(QProcess::execute(QStringLiteral("xsetroot"),
                              {QStringLiteral("-mod"), QStringLiteral("7"), QStringLiteral("5"), QStringLiteral("-fg"),
                               QStringLiteral("#C8553D"), QStringLiteral("-bg"), QStringLiteral("#2D6A8F")}),
            0);
  QProcess logos[2];
  logos[0].start(QStringLiteral("xlogo"), {QStringLiteral("-geometry"), QStringLiteral("300x300+200+200")});
  logos[1].start(QStringLiteral("xlogo"), {QStringLiteral("-geometry"), QStringLiteral("500x400+2600+300")});
  QTest::qWait(1500);
  // The pointer rests on the second display.
  ASSERT_TRUE(test::xdotool({QStringLiteral("mousemove"), QStringLiteral("2500"), QStringLiteral("600")}));
  ASSERT_TRUE(test::waitUntil([] { return QCursor::pos().x() >= 1920; }, 5000));

  ScreenshotControllerServices services = ScreenshotControllerServices::live();
  services.handleAction = [](KVOverlayModel&, ScreenshotAction) {};
  ScreenshotController controller(services);
  controller.start(KVCaptureMode::full);
  ASSERT_EQ(controller.overlays().size(), 2u);
  std::vector<KVOverlayWindow*> windows;
  for (const auto& overlay : controller.overlays()) {
    auto* surface = dynamic_cast<KVOverlayWindowSurface*>(overlay.surface.get());
    ASSERT_TRUE(surface && surface->window());
    windows.push_back(surface->window());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(surface->window(), 60000));
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(windows[i]->geometry(), QGuiApplication::screens()[i]->geometry()) << i;
    EXPECT_EQ(controller.overlays()[i].model->captured.scale, i == 0 ? 1.0 : second);
  }
  EXPECT_TRUE(test::waitUntil([&] { return QGuiApplication::focusWindow() == windows[1]->windowHandle(); }, 5000));
  QTest::qWait(300);

  // Each display's part of the root window against its overlay's frozen picture, where no chrome
  // lies: identical.
  const auto checkShown = [&](const QString& name, const std::array<QRect, 2>& pixelRects) {
    const QString dump = test::screenshotPath(QStringLiteral("capture-overlay"), name + QStringLiteral("-root"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), dump}),
              0);
    const QImage root = QImage(dump).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(root.isNull());
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      const KVCapturedScreen& captured = controller.overlays()[i].model->captured;
      const QImage frozen = captured.image.convertToFormat(QImage::Format_RGB32);
      const QImage shown = root.copy(pixelRects[i]);
      ASSERT_EQ(frozen.size(), shown.size());
      shown.save(
          test::screenshotPath(QStringLiteral("capture-overlay"), name + QStringLiteral("-output-%1").arg(i + 1)));
      // Between the mode bar and the hint, left of the display label: the frozen picture as it was.
      const double s = captured.scale, h = captured.pointSize.height(), w = captured.pointSize.width();
      const int top = int((0.05 * h + 60) * s), bottom = int((0.9 * h - 10) * s), right = int(0.9 * w * s);
      int differing = 0;
      for (int y = top; y < bottom; ++y)
        for (int x = 0; x < right; ++x) differing += shown.pixel(x, y) != frozen.pixel(x, y);
      EXPECT_EQ(differing, 0);
    }
  };
  const QString name = QStringLiteral("dual-ratio-%1").arg(second);
  checkShown(name, {QRect(0, 0, 1920, 1080), QRect(1920, 0, 3840, 2160)});
  // Escape reaches the overlay with the keys and closes both.
  ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
  EXPECT_TRUE(test::waitUntil([&] { return controller.overlays().empty(); }, 5000));

  // The second display moves and the desktop changes its colours. The next capture gets the two
  // windows kept from this one, each over its own display's place, showing the new pictures.
  const std::vector<QPointer<KVOverlayWindow>> kept(windows.begin(), windows.end());
  // The second display moves down (one output only: Qt 6.4 misses one of two outputs that xrandr
  // moves together).
  ASSERT_EQ(QProcess::execute(QStringLiteral("xrandr"), {QStringLiteral("--output"), QStringLiteral("DUMMY1"),
                                                         QStringLiteral("--pos"), QStringLiteral("1920x400")}),
            0);
  ASSERT_TRUE(test::waitUntil(
      [] { return QGuiApplication::screens().value(1)->geometry().topLeft() == QPoint(1920, 400); }, 10000));
  ASSERT_EQ(QProcess::execute(QStringLiteral("xsetroot"),
                              {QStringLiteral("-mod"), QStringLiteral("4"), QStringLiteral("9"), QStringLiteral("-fg"),
                               QStringLiteral("#3D8F5A"), QStringLiteral("-bg"), QStringLiteral("#E0C060")}),
            0);
  controller.start(KVCaptureMode::full);
  ASSERT_EQ(controller.overlays().size(), 2u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto* surface = dynamic_cast<KVOverlayWindowSurface*>(controller.overlays()[i].surface.get());
    ASSERT_TRUE(surface && surface->window());
    EXPECT_EQ(surface->window(), kept[i].data());
    EXPECT_EQ(surface->window()->geometry(), QGuiApplication::screens()[i]->geometry());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(surface->window(), 60000));
  }
  ASSERT_TRUE(test::waitUntil([&] { return kept[0] && kept[0]->painted() && kept[1] && kept[1]->painted(); }, 5000));
  QTest::qWait(300);
  checkShown(name + QStringLiteral("-moved"), {QRect(0, 0, 1920, 1080), QRect(1920, 400, 3840, 2160)});
  controller.closeAll();
  for (QProcess& logo : logos) {
    logo.terminate();
    logo.waitForFinished(3000);
  }
}

// --- In the test run ----------------------------------------------------------------------------

TEST(OverlayDual, TwoOverlaysAtRatiosOneOneAndAHalfAndTwo) {
  KELVANE_REQUIRE_TOOLS("import", "xsetroot", "xlogo");
  test::runOnDualSession(kInner, {"1", "1.5", "2"});
}

}  // namespace
}  // namespace kelvane

int main(int argc, char** argv) {
  return kelvane::test::dualSessionMain(argc, argv, kelvane::kInner, "OverlayDualInner.*", "OverlayDual.*");
}
