// The colour pick overlay in a viewer window: mapping the pointer through the canvas (fitted,
// zoomed, dragged and turned), the readout's place, and a hover and click as a user makes them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include "desktop_testing.h"
#include "image_canvas_view.h"
#include "image_viewer_view.h"
#include "toast.h"
#include "viewer_pick_overlay.h"
#include "viewer_tools.h"
#include "viewer_tools_testing.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("viewer-pick-x11-test", [] { test::programHome(); });

// 400 x 200 of 50-pixel blocks, each its own colour; block (0, 0) is #1B2532.
QImage blockImage() {
  QImage image(400, 200, QImage::Format_RGB32);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 400; ++x) {
      const int bx = x / 50, by = y / 50;
      image.setPixel(x, y, bx == 0 && by == 0 ? qRgb(27, 37, 50) : qRgb(30 * bx + 10, 60 * by + 5, 200 - 20 * bx));
    }
  return image;
}

using test::sequenceOf;

TEST(CanvasImagePoint, FollowsTheCanvasGeometry) {
  // An aspect-fitted picture: the plain numbers.
  KVCanvasGeometry fitted;
  fitted.base = QSizeF(800, 400);
  const QSizeF canvas(800, 800);
  const QSize pixels(400, 200);
  EXPECT_EQ(canvasImagePoint(canvas, pixels, fitted, {}, 0, {400, 400}), QPointF(200, 100));
  EXPECT_EQ(canvasImagePoint(canvas, pixels, fitted, {}, 0, {400, 150}), std::nullopt);
  EXPECT_EQ(canvasImagePoint(canvas, pixels, fitted, {}, 0, {800, 600}), QPointF(400, 200));
  EXPECT_EQ(canvasImagePoint(canvas, pixels, fitted, {}, 0, {800.5, 600}), std::nullopt);
  // A quarter turn clockwise puts the picture's top-left corner at the top right.
  const std::optional<QPointF> turned = canvasImagePoint(canvas, pixels, fitted, {}, 1, {599, 1});
  ASSERT_TRUE(turned);
  EXPECT_NEAR(turned->x(), 0.5, 1e-6);
  EXPECT_NEAR(turned->y(), 0.5, 1e-6);
  // Zoomed in and dragged: the centre of the canvas shows what lies `pan` away from the middle.
  KVCanvasGeometry zoomed = fitted;
  zoomed.s = zoomed.z = 2;
  zoomed.maxPan = QSizeF(400, 0);
  zoomed.canPan = true;
  const std::optional<QPointF> panned = canvasImagePoint(canvas, pixels, zoomed, {100, 0}, 0, {400, 400});
  ASSERT_TRUE(panned);
  EXPECT_NEAR(panned->x(), 175, 1e-9);
  EXPECT_NEAR(panned->y(), 100, 1e-9);
  EXPECT_EQ(canvasImagePoint(canvas, QSize(), fitted, {}, 0, {400, 400}), std::nullopt);
}

TEST(PickReadout, StaysInsideTheTopBandAndMargins) {
  EXPECT_EQ(pickReadoutCentre({400, 400}, 800), QPointF(400, 336));
  EXPECT_EQ(pickReadoutCentre({10, 100}, 800), QPointF(80, 64));
  EXPECT_EQ(pickReadoutCentre({790, 128}, 800), QPointF(720, 64));
  EXPECT_EQ(pickReadoutCentre({50, 300}, 120), QPointF(40, 236));
}

using test::xdotool;

// Moves the real pointer to `at` in `overlay`, as a user would, and waits for the overlay to see it.
void moveTo(ViewerPickOverlay* overlay, QPoint at) {
  const QPoint global = overlay->mapToGlobal(at);
  ASSERT_TRUE(xdotool({"mousemove", QString::number(global.x()), QString::number(global.y())}));
  ASSERT_TRUE(test::waitUntil([&] { return overlay->pointer() == QPointF(at); }, 3000)) << at.x() << "," << at.y();
}

struct Window {
  ViewerState state;
  ImageViewerView view;
  explicit Window(const QString& name)
      : state(sequenceOf(name), test::servicesShowing(blockImage())),
        view(
            &state, [](bool) {}, viewerToolViews()) {
    view.resize(800, 800);
    view.show();
  }
  ViewerPickOverlay* overlay() const { return view.findChild<ViewerPickOverlay*>(); }
};

// Where the canvas shows the centre of picture pixel (x, y), in the overlay.
QPoint shownAt(Window& w, QPointF pixel) {
  const QRectF r = w.view.canvas()->pictureRect();
  const QPointF onCanvas = r.topLeft() + QPointF(pixel.x() * r.width() / 400, pixel.y() * r.height() / 200);
  return w.overlay()->mapFromGlobal(w.view.canvas()->mapToGlobal(onCanvas)).toPoint();
}

TEST(ViewerPickOverlay, HoverShowsTheColourAndAClickCopiesIt) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  Window w("blocks.png");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.view, 60000));
  w.state.openTool(KVViewerTool::pick);
  ASSERT_TRUE(test::waitUntil([&] { return w.overlay() && w.overlay()->samplerReady(); }));
  ViewerPickOverlay* overlay = w.overlay();

  // Outside the picture: no readout, the hint only.
  moveTo(overlay, QPoint(400, 150));
  EXPECT_FALSE(overlay->readoutShown());
  // The last column at the picture's right edge.
  moveTo(overlay, shownAt(w, {399.9, 120}));
  ASSERT_TRUE(overlay->readoutShown());
  EXPECT_EQ(overlay->sample()->color.rgb(), blockImage().pixel(399, 120));

  moveTo(overlay, shownAt(w, {25, 25}));
  ASSERT_TRUE(overlay->readoutShown());
  EXPECT_EQ(overlay->sample()->hex, QStringLiteral("#1B2532"));
  EXPECT_TRUE(overlay->rect().contains(overlay->readoutRect().toRect()));
  EXPECT_TRUE(test::saveWindowScreenshot(&w.view, "viewer-tools", "pick-readout"));

  ASSERT_TRUE(xdotool({"click", "1"}));
  ASSERT_TRUE(test::waitUntil([&] { return !w.state.activeTool(); }));
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("#1B2532"));
  EXPECT_EQ(test::clipboardThroughXclip(), QByteArray("#1B2532"));
  ASSERT_NE(KVScreenshotToast::currentPanel(), nullptr);
  EXPECT_EQ(w.state.activeTool(), std::nullopt);
  EXPECT_TRUE(test::waitUntil([&] { return !w.overlay(); }));
}

TEST(ViewerPickOverlay, ReadsThePixelUnderThePointerWhenZoomedDraggedAndTurned) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  Window w("blocks.png");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.view, 60000));
  w.state.setZoom(400);
  w.state.setRotationQuarters(1);
  ImageCanvasView* canvas = w.view.canvas();
  QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(400, 400));
  QTest::mouseMove(canvas, QPoint(300, 330));
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(300, 330));
  ASSERT_NE(canvas->panOffset(), QPointF());
  const QImage shown = canvas->grab().toImage();

  w.state.openTool(KVViewerTool::pick);
  ASSERT_TRUE(test::waitUntil([&] { return w.overlay() && w.overlay()->samplerReady(); }));
  ViewerPickOverlay* overlay = w.overlay();
  int compared = 0;
  for (const QPoint at : {QPoint(400, 400), QPoint(230, 610), QPoint(560, 180), QPoint(600, 300), QPoint(699, 700)}) {
    moveTo(overlay, at);
    if (!overlay->readoutShown()) continue;
    const QPoint onCanvas = canvas->mapFromGlobal(overlay->mapToGlobal(at)) * shown.devicePixelRatio();
    EXPECT_EQ(overlay->sample()->color.rgb(), shown.pixel(onCanvas)) << at.x() << "," << at.y();
    ++compared;
  }
  EXPECT_GE(compared, 3);
}

TEST(ViewerPickOverlay, NoReadoutWithoutARasterPicture) {
  KELVANE_REQUIRE(test::missingDesktopSession());
  Window w("clip.mp4");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.view, 60000));
  w.state.setActiveTool(KVViewerTool::pick);
  ASSERT_TRUE(test::waitUntil([&] { return w.overlay() != nullptr; }));
  ViewerPickOverlay* overlay = w.overlay();
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  moveTo(overlay, QPoint(400, 400));
  ASSERT_TRUE(xdotool({"click", "1"}));
  QTest::qWait(200);
  EXPECT_FALSE(overlay->samplerReady());
  EXPECT_FALSE(overlay->readoutShown());
  EXPECT_EQ(w.state.activeTool(), KVViewerTool::pick);
}

}  // namespace
}  // namespace kelvane
