// Where the canvas puts pictures and videos, how large a window is for a picture, and the pixels of
// the checkerboard.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "canvas_geometry.h"
#include "desktop_testing.h"
#include "scaled_picture.h"
#include "viewer_surfaces.h"
#include "window_layout.h"

inline void PrintTo(const QSizeF& s, std::ostream* os) { *os << s.width() << " x " << s.height(); }
inline void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << " x " << s.height(); }

namespace kelvane {
namespace {

const bool kApplication = test::addApplicationEnvironment<QGuiApplication>("viewer-geometry-test");

TEST(CanvasGeometry, FitNeverEnlargesAndTreatsNearAspectsAsEqual) {
  struct Case {
    QSizeF pixels, bound, expected;
  };
  for (const Case& c : {
           Case{{400, 300}, {800, 600}, {400, 300}},    // small pictures keep their size
           Case{{4000, 3000}, {800, 600}, {800, 600}},  // same aspect
           Case{{4000, 3000}, {801, 600}, {801, 600}},  // within 0.4 %: the bound itself
           Case{{4000, 3000}, {900, 600}, {800, 600}},  // narrower than the bound
           Case{{3000, 1000}, {900, 600}, {900, 300}},  // wider
           Case{{0, 0}, {900, 600}, {900, 600}},        // unknown size
           Case{{100, 100}, {0, 600}, {0, 600}},        // empty bound
       }) {
    SCOPED_TRACE(testing::Message() << c.pixels.width() << "x" << c.pixels.height() << " in " << c.bound.width() << "x"
                                    << c.bound.height());
    EXPECT_EQ(fitWithoutUpscaling(c.pixels, c.bound), c.expected);
  }
}

TEST(CanvasGeometry, ZoomRotationAndPanLimits) {
  // Fit mode: z 1, nothing to pan.
  KVCanvasGeometry g = canvasGeometry({800, 600}, 4000, 3000, true, 100, 0);
  EXPECT_EQ(g.shownSize(), QSizeF(800, 600));
  EXPECT_FALSE(g.canPan);
  EXPECT_EQ(g.clampPan({300, -200}), QPointF(0, 0));

  // Zoom 100 shows one picture pixel per pixel whatever the window; 250 of a 400 × 300 picture in
  // an 800 × 600 canvas is 1000 × 750.
  g = canvasGeometry({800, 600}, 400, 300, false, 100, 0);
  EXPECT_DOUBLE_EQ(g.z, 0.5);
  EXPECT_EQ(g.shownSize(), QSizeF(400, 300));
  EXPECT_FALSE(g.canPan);
  g = canvasGeometry({800, 600}, 400, 300, false, 250, 0);
  EXPECT_DOUBLE_EQ(g.z, 1.25);
  EXPECT_EQ(g.shownSize(), QSizeF(1000, 750));
  EXPECT_TRUE(g.canPan);
  EXPECT_EQ(g.maxPan, QSizeF(100, 75));
  EXPECT_EQ(g.clampPan({500, -20}), QPointF(100, -20));

  // A quarter turn in fit mode shrinks the picture into the canvas.
  g = canvasGeometry({600, 600}, 1000, 500, true, 100, 1);
  EXPECT_EQ(g.base, QSizeF(600, 300));
  EXPECT_DOUBLE_EQ(g.k, 1.0);
  g = canvasGeometry({600, 400}, 1000, 500, true, 100, 3);
  EXPECT_EQ(g.base, QSizeF(600, 300));
  EXPECT_DOUBLE_EQ(g.k, 2.0 / 3.0);
  g = canvasGeometry({600, 400}, 1000, 500, true, 100, 2);
  EXPECT_DOUBLE_EQ(g.k, 1.0);
  // With the chrome reaching 72 in from the top and the bottom, a turned 760 × 220 strip in a
  // 760 × 640 window stands in the 496 between them; unturned it is not shrunk, and with no room
  // left between the chrome (a canvas 140 high) the whole height serves.
  g = canvasGeometry({760, 640}, 760, 220, true, 100, 1, 72);
  EXPECT_DOUBLE_EQ(g.k, 496.0 / 760.0);
  EXPECT_DOUBLE_EQ(canvasGeometry({760, 640}, 760, 220, true, 100, 2, 72).k, 1.0);
  EXPECT_DOUBLE_EQ(canvasGeometry({760, 140}, 760, 220, true, 100, 1, 72).k, 140.0 / (140.0 * 760 / 220));

  // Only a picture larger than the canvas by more than a pixel can be dragged.
  g = canvasGeometry({800, 600}, 801, 600, false, 100, 0);
  EXPECT_FALSE(g.canPan);
}

TEST(CanvasGeometry, FilteringStopsOnlyWhenAPicturePixelCoversSeveralDevicePixels) {
  // A 4000 px picture shown 2000 px wide at zoom 50 is filtered; the relative zoom of the fitted box
  // would have been 2 there.
  const KVCanvasGeometry g = canvasGeometry({1000, 750}, 4000, 3000, false, 50, 0);
  EXPECT_DOUBLE_EQ(g.z, 2.0);
  EXPECT_FALSE(drawsPixelated(g.shownSize().width(), 4000, 1.0));
  EXPECT_FALSE(drawsPixelated(400, 400, 1.0));  // exactly one device pixel
  EXPECT_TRUE(drawsPixelated(1000, 400, 1.0));
  EXPECT_TRUE(drawsPixelated(400, 400, 2.0));  // a 2× screen
}

TEST(CanvasGeometry, VideoBoxes) {
  EXPECT_EQ(videoPlayerSize({1000, 800}, 1920, 1080), QSizeF(1000, 562.5));
  EXPECT_EQ(videoPlayerSize({1000, 800}, 640, 360), QSizeF(640, 360));
  EXPECT_EQ(videoPlayerSize({1000, 800}, 0, 0), QSizeF(1000, 562.5));
}

TEST(CanvasGeometry, HalvedCopiesServeSmallDrawings) {
  QImage picture(1100, 600, QImage::Format_RGB32);
  picture.fill(QColor(200, 100, 50));
  picture.setPixelColor(0, 0, QColor(0, 0, 0));
  const auto scaled = KVScaledPicture::make(picture);
  // 1100 → 550 → 275; the next halving would be under 256.
  ASSERT_EQ(scaled->levels().size(), 3u);
  EXPECT_EQ(scaled->levels()[1].size(), QSize(550, 300));
  EXPECT_EQ(scaled->levels()[2].size(), QSize(275, 150));
  EXPECT_EQ(&scaled->levelFor(1.0), &scaled->levels()[0]);
  EXPECT_EQ(&scaled->levelFor(0.6), &scaled->levels()[0]);
  EXPECT_EQ(&scaled->levelFor(0.5), &scaled->levels()[1]);
  EXPECT_EQ(&scaled->levelFor(0.01), &scaled->levels()[2]);
  // Each pixel is the mean of the four it covers.
  EXPECT_EQ(scaled->levels()[1].pixelColor(0, 0), QColor(150, 75, 38));
  EXPECT_EQ(scaled->levels()[1].pixelColor(5, 5), QColor(200, 100, 50));
  // The full picture is shared, not copied, and an opaque one stays opaque.
  EXPECT_EQ(scaled->full().constBits(), std::as_const(picture).constBits());
  EXPECT_EQ(scaled->levels()[2].format(), QImage::Format_RGB32);
}

TEST(ViewerWindowLayout, SizesFromThePictureAndTheScreen) {
  struct Case {
    QSizeF image, visible;
    QSize content, min, max;
  };
  for (const Case& c : {
           Case{{4000, 3000}, {1440, 900}, {1040, 780}, {640, 640}, {1320, 780}},
           Case{{100, 100}, {1440, 900}, {640, 640}, {640, 640}, {1320, 780}},
           Case{{1000, 2000}, {1440, 900}, {390, 780}, {360, 640}, {1320, 780}},  // tall
           Case{{1000, 1100}, {1440, 900}, {709, 780}, {640, 640}, {1320, 780}},  // not tall
           Case{{250, 250}, {250, 250}, {180, 180}, {180, 180}, {180, 180}},
           Case{{0, 0}, {1440, 900}, {640, 640}, {640, 640}, {1320, 780}},
       }) {
    SCOPED_TRACE(testing::Message() << c.image.width() << "x" << c.image.height());
    const ViewerWindowLayout layout = ViewerWindowLayout::compute(c.image, c.visible);
    EXPECT_EQ(layout.contentSize, c.content);
    EXPECT_EQ(layout.minSize, c.min);
    EXPECT_EQ(layout.maxSize, c.max);
  }
  EXPECT_EQ(ViewerWindowLayout::compute({0, 0}, {1440, 900}).imageSize, QSizeF(1, 1));
  // Without a file (or an unreadable one) the layout is made for 900 × 640.
  EXPECT_EQ(ViewerWindowLayout::forFile(std::nullopt, {1440, 900}).imageSize, QSizeF(900, 640));
  EXPECT_EQ(ViewerWindowLayout::forFile(QUrl::fromLocalFile("/nowhere/x.jpg"), {1440, 900}).imageSize,
            QSizeF(900, 640));
}

TEST(ViewerWindowLayout, FramesAreKeptInsideTheVisibleArea) {
  const QRect visible(0, 30, 1440, 870);
  EXPECT_EQ(clampFrameInto(QRect(100, 100, 800, 600), visible), QRect(100, 100, 800, 600));
  EXPECT_EQ(clampFrameInto(QRect(1000, 100, 800, 600), visible), QRect(640, 100, 800, 600));  // pushed back in
  EXPECT_EQ(clampFrameInto(QRect(-50, 0, 800, 600), visible), QRect(0, 30, 800, 600));
  EXPECT_EQ(clampFrameInto(QRect(300, 100, 1600, 600), visible), QRect(-80, 100, 1600, 600));  // centred
}

TEST(ViewerSurfaces, GlassIsTheSameInBothSchemes) {
  QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    paintViewerGlass(p, QRectF(0, 0, 40, 40), 9999);
  }
  // A circle: the corners stay clear, the middle is the translucent dark fill.
  EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);
  const QColor middle = image.pixelColor(20, 20);
  EXPECT_EQ(middle.alpha(), qRound(0.78 * 255));
  // Within a step of the premultiplied store.
  EXPECT_NEAR(middle.red(), 14, 1);
  EXPECT_NEAR(middle.green(), 20, 1);
  EXPECT_NEAR(middle.blue(), 34, 1);
}

}  // namespace
}  // namespace kelvane
