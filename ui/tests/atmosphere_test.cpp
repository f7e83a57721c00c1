// The atmosphere backgrounds: cloud values and placement, the drift, the bitmap cache and when the
// frame timer runs.
#include <QDBusConnection>
#include <QPainter>
#include <QTest>

#include <algorithm>

#include "atmosphere.h"
#include "blur.h"
#include "ui_testing.h"

namespace kelvane::ui {
namespace {

ThemeWatcher& lightWatcher() {
  static ThemeWatcher* watcher = [] {
    auto* w = new ThemeWatcher(QDBusConnection(QStringLiteral("no-bus")));
    w->pinScheme(ColorScheme::light);
    return w;
  }();
  return *watcher;
}

TEST(Atmosphere, CloudCentresFollowTheWidth) {
  const std::vector<KVBlob> blobs = atmosphereBlobs(ColorScheme::light);
  ASSERT_EQ(blobs.size(), 4u);
  struct Case {
    double width;
    QPointF centres[4];
  } cases[] = {
      {940, {{190, 70}, {760, 60}, {470, 10}, {640, 240}}},
      {1600, {{190, 70}, {1420, 60}, {800, 10}, {1300, 240}}},
  };
  for (const Case& c : cases)
    for (std::size_t i = 0; i < blobs.size(); ++i)
      EXPECT_EQ(blobCenter(blobs[i], c.width), c.centres[i]) << "width " << c.width << " cloud " << i + 1;
  EXPECT_EQ(blobCenter(sidebarBlob(ColorScheme::dark), 200), QPointF(90, 30));
}

TEST(Atmosphere, SchemePicksOpacitiesAndGradients) {
  EXPECT_DOUBLE_EQ(atmosphereBlobs(ColorScheme::light)[0].opacity, 0.55);
  EXPECT_DOUBLE_EQ(atmosphereBlobs(ColorScheme::dark)[0].opacity, 0.30);
  EXPECT_DOUBLE_EQ(atmosphereBlobs(ColorScheme::dark)[3].opacity, 0.22);
  EXPECT_DOUBLE_EQ(sidebarBlob(ColorScheme::light).opacity, 0.30);
  EXPECT_DOUBLE_EQ(sidebarBlob(ColorScheme::dark).opacity, 0.16);
  EXPECT_EQ(atmosphereBlobs(ColorScheme::light)[1].color, QColor(0x26, 0xC0, 0xD2));
  EXPECT_EQ(atmosphereGradient(ColorScheme::dark).stops.size(), 3u);
  EXPECT_EQ(atmosphereGradient(ColorScheme::light).stops.size(), 4u);
  EXPECT_EQ(sidebarAtmosphereGradient(ColorScheme::light).startPoint, QPointF(0.12, 0));
}

TEST(Atmosphere, DriftSwingsBetweenTheTwoPosesAfterThePhase) {
  const KVBlob blob = atmosphereBlobs(ColorScheme::light)[1];  // amp (-54, 26), scale 0.06, period 36, phase 1.3
  const KVBlobPose from{{54, -26}, 0.94};
  const KVBlobPose to{{-54, 26}, 1.06};
  auto near = [](const KVBlobPose& a, const KVBlobPose& b) {
    return std::abs(a.offset.x() - b.offset.x()) < 1e-9 && std::abs(a.offset.y() - b.offset.y()) < 1e-9 &&
           std::abs(a.scale - b.scale) < 1e-9;
  };
  EXPECT_TRUE(near(blobPose(blob, 0, false), from));
  EXPECT_TRUE(near(blobPose(blob, 1.3, false), from));
  EXPECT_TRUE(near(blobPose(blob, 1.3 + 18, false), to));
  EXPECT_TRUE(near(blobPose(blob, 1.3 + 36, false), from));
  EXPECT_TRUE(near(blobPose(blob, 1.3 + 9, false), KVBlobPose{{0, 0}, 1.0}));
  // Halfway in time is halfway in place; a quarter in time is less than a quarter of the way (eased).
  EXPECT_GT(blobPose(blob, 1.3 + 4.5, false).offset.x(), 54 - 27);
  for (double t : {0.0, 5.0, 20.0}) EXPECT_EQ(blobPose(blob, t, true), KVBlobPose{});
}

TEST(Atmosphere, EachDistinctCloudRendersOnce) {
  const int before = blobRenderCount();
  const KVBlob light = sidebarBlob(ColorScheme::light);
  const QImage first = blobImage(light);
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(first.size(), QSize(420, 420));
  EXPECT_EQ(blobRenderCount(), before + 1);
  EXPECT_EQ(blobImage(light).cacheKey(), first.cacheKey());
  EXPECT_EQ(blobRenderCount(), before + 1);
  // The dark scheme's opacity is another key and another bitmap; the light one stays cached.
  EXPECT_NE(blobCacheKey(sidebarBlob(ColorScheme::dark)), blobCacheKey(light));
  blobImage(sidebarBlob(ColorScheme::dark));
  blobImage(light);
  EXPECT_EQ(blobRenderCount(), before + 2);
  EXPECT_EQ(blobCacheKey(light), QStringLiteral("(300, 300)|#ff4e9bf8|0.3|0.925|0.72|60"));

  // The cloud fades from its centre to nothing before its edge; the corners are empty.
  const QColor centre = first.pixelColor(210, 210);
  // The blur lowers the peak but can never raise it above opacity x opacityBase.
  EXPECT_GT(centre.alphaF(), 0.1);
  EXPECT_LE(centre.alphaF(), 0.30 * 0.925 + 0.01);
  EXPECT_GT(centre.blue(), centre.red());
  EXPECT_EQ(first.pixelColor(2, 2).alpha(), 0);

  // A cloud with no area gives no bitmap and caches nothing.
  KVBlob empty = light;
  empty.size = {0, 0};
  empty.blur = 0;
  EXPECT_TRUE(blobImage(empty).isNull());
  EXPECT_TRUE(blobImage(empty).isNull());
}

// The largest difference of any channel between two images of one size.
int largestDifference(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  int largest = 0;
  for (int row = 0; row < x.height(); ++row)
    for (int col = 0; col < x.width(); ++col) {
      const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
      largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
    }
  return largest;
}

TEST(Atmosphere, CloudsLookAsIfDrawnAndBlurredAtFullSize) {
  // Every cloud of both backgrounds in both schemes against the same cloud drawn and blurred at one
  // pixel per logical pixel.
  std::vector<KVBlob> blobs = atmosphereBlobs(ColorScheme::light);
  for (const KVBlob& b : atmosphereBlobs(ColorScheme::dark)) blobs.push_back(b);
  blobs.push_back(sidebarBlob(ColorScheme::light));
  blobs.push_back(sidebarBlob(ColorScheme::dark));
  for (const KVBlob& blob : blobs) {
    const QImage fast = blobImage(blob);
    QImage reference(fast.size(), QImage::Format_ARGB32_Premultiplied);
    reference.fill(Qt::transparent);
    {
      QPainter painter(&reference);
      painter.setRenderHint(QPainter::Antialiasing);
      paintBlobShape(painter, blob);
    }
    gaussianBlur(reference, blob.blur / 2);
    EXPECT_LE(largestDifference(fast, reference), 2) << qPrintable(blobCacheKey(blob));
  }
}

TEST(Atmosphere, ASpriteDrawsLikeItsWholeBitmap) {
  // Drawn as a frame draws it (moved and scaled, without smoothing) over an opaque ground: the
  // trimmed sprite and the whole bitmap give the same picture, and it lies inside the sprite's place.
  const KVBlob blob = atmosphereBlobs(ColorScheme::light).front();
  const QImage whole = blobImage(blob);
  const BlobSprite sprite = blobSprite(blob);
  ASSERT_FALSE(sprite.image.isNull());
  EXPECT_LT(sprite.image.width() * sprite.image.height(), whole.width() * whole.height() * 9 / 10);
  EXPECT_EQ(blobSprite(blob).image.cacheKey(), sprite.image.cacheKey());
  for (const double scale : {1.0, 0.9, 1.0 + 7.0 / whole.width(), 1.1}) {
    const QPointF center(400.3, 150.0);
    QImage a(900, 700, QImage::Format_RGB32), b(900, 700, QImage::Format_RGB32);
    a.fill(QColor("#F1F6FB"));
    b.fill(QColor("#F1F6FB"));
    for (auto [target, useSprite] : {std::pair{&a, false}, std::pair{&b, true}}) {
      QPainter painter(target);
      painter.translate(center);
      painter.scale(scale, scale);
      if (useSprite)
        painter.drawImage(sprite.placed(QPointF(0, 0), 1.0).topLeft(), sprite.image);
      else
        painter.drawImage(QPointF(-whole.width() / 2.0, -whole.height() / 2.0), whole);
    }
    EXPECT_LE(largestDifference(a, b), 1) << scale;
    // Outside the sprite's place the ground is untouched.
    const QRect place = sprite.placed(center, scale).toAlignedRect().adjusted(-1, -1, 1, 1);
    int changed = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x)
        if (!place.contains(x, y) && a.pixel(x, y) != QColor("#F1F6FB").rgb()) ++changed;
    EXPECT_EQ(changed, 0) << scale;
  }
}

TEST(Atmosphere, FramesRunOnlyWhileVisibleAndPassClicksThrough) {
  AtmosphereBackground background(nullptr, &lightWatcher());
  background.resize(400, 300);
  EXPECT_TRUE(background.testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_FALSE(background.isAnimating());
  background.show();
  EXPECT_TRUE(background.isAnimating());
  background.showMinimized();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !background.isAnimating(); }, 3000));
  background.showNormal();
  EXPECT_TRUE(QTest::qWaitFor([&] { return background.isAnimating(); }, 3000));
  background.hide();
  EXPECT_FALSE(background.isAnimating());
}

TEST(Atmosphere, ReducedMotionNeverStartsFrames) {
  qputenv("KELVANE_REDUCE_MOTION", "1");
  ThemeWatcher still(QDBusConnection(QStringLiteral("no-bus")));
  qunsetenv("KELVANE_REDUCE_MOTION");
  SidebarAtmosphere sidebar(nullptr, &still);
  sidebar.resize(200, 400);
  sidebar.show();
  EXPECT_FALSE(sidebar.isAnimating());
  // Two renders at different times are identical.
  const QImage a = testing::render(&sidebar);
  QTest::qWait(200);
  EXPECT_EQ(testing::render(&sidebar), a);
}

}  // namespace
}  // namespace kelvane::ui
