// The capture overlays on a real X server (scripts/x11-session: Xvfb with openbox): the overlay is
// an override-redirect window with the screen's geometry, a drag with xdotool frames and confirms,
// Escape closes it; in full mode it shows the desktop it froze pixel for pixel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include "desktop_testing.h"
#include "overlay_window.h"
#include "screenshot_controller.h"

namespace kelvane {
namespace {

QString run(const QString& program, const QStringList& arguments) {
  QProcess p;
  p.start(program, arguments);
  p.waitForFinished(20000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

class OverlayX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xwininfo", "xdotool", "import");
    test::programHome();
    KVScreenCapture::useBackend(nullptr);
    ScreenshotControllerServices services = ScreenshotControllerServices::live();
    services.handleAction = [](KVOverlayModel&, ScreenshotAction) {};
    controller_ = std::make_unique<ScreenshotController>(services);
  }
  void TearDown() override {
    controller_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  KVOverlayWindow* overlayWindow(int i) {
    auto* surface = dynamic_cast<KVOverlayWindowSurface*>(controller_->overlays().at(i).surface.get());
    return surface ? surface->window() : nullptr;
  }

  std::unique_ptr<ScreenshotController> controller_;
};

TEST_F(OverlayX11Test, RegionOverlayFramesWithADragAndClosesOnEscape) {
  controller_->start(KVCaptureMode::region);
  ASSERT_FALSE(controller_->overlays().empty());
  KVOverlayWindow* window = overlayWindow(0);
  ASSERT_TRUE(window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window->winId())});
  EXPECT_TRUE(info.contains(QStringLiteral("Override Redirect State: yes"))) << info.toStdString();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_TRUE(info.contains(QStringLiteral("Width: %1").arg(screen.width()))) << info.toStdString();

  KVOverlayModel& model = *controller_->overlays()[0].model;
  ASSERT_TRUE(test::xdotool(
      {QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("100"), QStringLiteral("100")}));
  ASSERT_TRUE(test::xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
  ASSERT_TRUE(test::xdotool(
      {QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("200"), QStringLiteral("180")}));
  ASSERT_TRUE(test::xdotool(
      {QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("300"), QStringLiteral("250")}));
  ASSERT_TRUE(test::waitUntil([&] { return model.selection() == QRectF(100, 100, 200, 150); }, 5000));
  window->repaint();
  test::saveWindowScreenshot(window, QStringLiteral("capture-overlay"), QStringLiteral("x11-region-drag"));
  ASSERT_TRUE(test::xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
  ASSERT_TRUE(test::waitUntil([&] { return model.subState() == KVOverlayModel::SubState::annotating; }, 5000));

  ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
  ASSERT_TRUE(test::waitUntil([&] { return controller_->overlays().empty(); }, 5000));
  EXPECT_FALSE(controller_->busy());
}

TEST_F(OverlayX11Test, FullModeOverlayShowsTheFrozenDesktop) {
  controller_->start(KVCaptureMode::full);
  ASSERT_FALSE(controller_->overlays().empty());
  KVOverlayWindow* window = overlayWindow(0);
  ASSERT_TRUE(window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  QTest::qWait(200);
  const QString dump = test::screenshotPath(QStringLiteral("capture-overlay"), QStringLiteral("x11-full-root"));
  ASSERT_TRUE(QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), dump}) ==
              0);
  const QImage root = QImage(dump).convertToFormat(QImage::Format_RGB32);
  const QImage frozen = controller_->overlays()[0].model->captured.image.convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(root.isNull());
  // Every row between the mode bar and the hint is the frozen picture, pixel for pixel.
  const int top = int(0.05 * root.height()) + 60, bottom = int(0.9 * root.height()) - 10;
  const int right = int(0.9 * root.width());  // left of the display label
  int differing = 0;
  QPoint first(-1, -1);
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < right; ++x)
      if (root.pixel(x, y) != frozen.pixel(x, y) && differing++ == 0) first = QPoint(x, y);
  EXPECT_EQ(differing, 0) << "first at " << first.x() << "," << first.y() << " root " << std::hex
                          << (first.x() >= 0 ? root.pixel(first) : 0) << " frozen "
                          << (first.x() >= 0 ? frozen.pixel(first) : 0);
  frozen.save(test::screenshotPath(QStringLiteral("capture-overlay"), QStringLiteral("x11-full-frozen")));
}

const bool kApplication = test::addApplicationEnvironment<QApplication>("kelvane-overlay-x11-test");

}  // namespace
}  // namespace kelvane
