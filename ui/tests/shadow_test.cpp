#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <array>
#include <cmath>
#include <tuple>

#include "blur.h"
#include "shadow.h"
#include "tokens.h"
#include "ui_testing.h"

namespace kelvane::ui {
namespace {

TEST(Blur, SpreadsAPointLikeAGaussian) {
  for (double sigma : {2.0, 5.0, 9.0}) {
    QImage image(121, 121, QImage::Format_Alpha8);
    image.fill(0);
    // A 3x3 block of full alpha, so that rounding in the passes does not eat the signal.
    for (int y = 59; y <= 61; ++y)
      for (int x = 59; x <= 61; ++x) image.scanLine(y)[x] = 255;
    gaussianBlur(image, sigma);
    double mass = 0, varX = 0, varY = 0, meanX = 0;
    for (int y = 0; y < 121; ++y)
      for (int x = 0; x < 121; ++x) {
        const double a = image.constScanLine(y)[x];
        mass += a;
        meanX += a * x;
        varX += a * (x - 60) * (x - 60);
        varY += a * (y - 60) * (y - 60);
      }
    EXPECT_NEAR(mass, 9 * 255, 9 * 255 * 0.1) << sigma;
    EXPECT_NEAR(meanX / mass, 60, 0.05) << sigma;
    // The block itself adds a variance of 2/3; three box passes approximate sigma^2.
    EXPECT_NEAR(std::sqrt(varX / mass - 2.0 / 3), sigma, sigma * 0.15) << sigma;
    EXPECT_NEAR(varX, varY, varX * 0.03) << sigma;
  }
}

TEST(Blur, EveryChannelBlursAsAMaskOfItsOwn) {
  // Channels are blurred together pixel by pixel: each must come out as that channel alone would,
  // for thin, tall and wide pictures and for boxes wider than the picture.
  for (const QSize size : {QSize(1, 37), QSize(53, 1), QSize(61, 29)})
    for (double sigma : {1.5, 6.0, 40.0}) {
      QImage colour(size, QImage::Format_ARGB32_Premultiplied);
      std::array<QImage, 4> channels;
      for (QImage& c : channels) c = QImage(size, QImage::Format_Alpha8);
      for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
          const int a = (x * 37 + y * 11) % 256, r = a * ((x + y) % 3) / 2, g = a * (x % 2), b = a / 3;
          colour.setPixel(x, y, qRgba(r, g, b, a));
          const int values[4] = {b, g, r, a};  // the byte order of a premultiplied pixel in memory
          for (int k = 0; k < 4; ++k) channels[k].scanLine(y)[x] = static_cast<uchar>(values[k]);
        }
      gaussianBlur(colour, sigma);
      for (QImage& c : channels) gaussianBlur(c, sigma);
      for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
          for (int k = 0; k < 4; ++k)
            ASSERT_EQ(colour.constScanLine(y)[x * 4 + k], channels[k].constScanLine(y)[x])
                << size.width() << "x" << size.height() << " sigma " << sigma << " at " << x << "," << y;
    }
}

TEST(Blur, KeepsPremultipliedColourValid) {
  QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.fillRect(QRect(10, 10, 20, 20), QColor(0x27, 0x67, 0xD6, 200));
  }
  gaussianBlur(image, 4);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const QRgb px = image.pixel(x, y);
      ASSERT_LE(qBlue(px), qAlpha(px)) << x << "," << y;
    }
  EXPECT_GT(qAlpha(image.pixel(7, 20)), 0);  // spread beyond the square
}

// The shadows of a 100 x 60 card at (60, 60), without the card itself.
QImage shadowOnly(const KVShadowList& list, ColorScheme scheme) {
  QImage image(220, 200, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  paintTokenShadow(p, QRectF(60, 60, 100, 60), 12, list, scheme);
  p.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

double verticalCentre(const QImage& image, int x) {
  double mass = 0, moment = 0;
  for (int y = 0; y < image.height(); ++y) {
    mass += qAlpha(image.pixel(x, y));
    moment += qAlpha(image.pixel(x, y)) * y;
  }
  return moment / mass;
}

TEST(TokenShadow, CardShadowInBothSchemes) {
  const QImage light = shadowOnly(cardShadow(), ColorScheme::light);
  const QImage dark = shadowOnly(cardShadow(), ColorScheme::dark);
  // Under the middle of the card both light layers add up: 1 - 0.96 * 0.95 = 0.088.
  EXPECT_NEAR(qAlpha(light.pixel(110, 90)), 0.088 * 255, 2);
  // #1B2532, within what an alpha of 22 leaves of the colour's precision.
  const QRgb tint = light.pixel(110, 90);
  EXPECT_NEAR(qRed(tint), 0x1B, 8);
  EXPECT_NEAR(qGreen(tint), 0x25, 8);
  EXPECT_NEAR(qBlue(tint), 0x32, 8);
  // Dark: one black shadow at 0.35.
  EXPECT_NEAR(qAlpha(dark.pixel(110, 90)), 0.35 * 255, 2);
  EXPECT_EQ(dark.pixel(110, 90) & 0xFFFFFF, 0u);
  // Cast downwards by 6: the dark shadow's weight sits 6 below the card's centre line (90).
  EXPECT_NEAR(verticalCentre(dark, 110), 96, 0.5);
  // Light: more shadow below the card than above it, and none beyond its reach.
  EXPECT_GT(qAlpha(light.pixel(110, 128)), qAlpha(light.pixel(110, 52)));
  EXPECT_EQ(qAlpha(light.pixel(110, 60 + 60 + 6 + 25)), 0);
  EXPECT_EQ(qAlpha(light.pixel(110, 60 - 30)), 0);
}

TEST(TokenShadow, EmptyListsDrawNothing) {
  for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    const QImage image = shadowOnly({}, scheme);
    for (int y = 0; y < image.height(); y += 5)
      for (int x = 0; x < image.width(); x += 5) ASSERT_EQ(qAlpha(image.pixel(x, y)), 0);
  }
}

TEST(TokenShadow, MasksAreCachedPerSizeAndRadius) {
  clearShadowCache();
  shadowOnly(cardShadow(), ColorScheme::light);
  EXPECT_EQ(shadowCacheCount(), 2);
  shadowOnly(cardShadow(), ColorScheme::light);
  EXPECT_EQ(shadowCacheCount(), 2);
  shadowOnly(cardShadow(), ColorScheme::dark);
  EXPECT_EQ(shadowCacheCount(), 3);
  QImage other(300, 300, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&other);
  paintTokenShadow(p, QRectF(50, 50, 120, 60), 12, cardShadow(), ColorScheme::light);
  EXPECT_EQ(shadowCacheCount(), 5);
}

TEST(TokenShadow, MarginsHoldTheShadowsReach) {
  EXPECT_EQ(shadowMargins(cardShadow()), QMargins(16, 10, 16, 22));
  EXPECT_EQ(shadowMargins(dockShadow()), QMargins(24, 26, 24, 22));
  EXPECT_EQ(shadowMargins({}), QMargins());
}

TEST(PathShadow, FollowsTheDrawingScaleAndKeepsItsWeight) {
  // A 10 x 10 square's shadow, offset (0, 4), blur radius 6, drawn at scale 1 and 2.
  const auto cast = [](double scale) {
    QImage image(static_cast<int>(80 * scale), static_cast<int>(80 * scale), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.scale(scale, scale);
    QPainterPath square;
    square.addRect(35, 35, 10, 10);
    paintPathShadow(p, square, QColor(0, 0, 0, 255), 6, QPointF(0, 4));
    p.end();
    double weight = 0, cx = 0, cy = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const double a = qAlpha(image.pixel(x, y)) / 255.0;
        weight += a, cx += a * (x + 0.5), cy += a * (y + 0.5);
      }
    return std::tuple{weight / (scale * scale), cx / weight / scale, cy / weight / scale};
  };
  for (double scale : {1.0, 2.0}) {
    const auto [weight, cx, cy] = cast(scale);
    EXPECT_NEAR(weight, 100, 3) << scale;  // the blur moves coverage, it does not add or lose it
    EXPECT_NEAR(cx, 40, 0.25) << scale;
    EXPECT_NEAR(cy, 44, 0.25) << scale;
  }
  QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  QPainterPath square;
  square.addRect(5, 5, 10, 10);
  paintPathShadow(p, square, Qt::transparent, 4, QPointF());
  paintPathShadow(p, QPainterPath(), Qt::black, 4, QPointF());
  p.end();
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(qAlpha(image.pixel(x, y)), 0);
}

TEST(PathShadow, WideBlursOnAReducedMaskMatchTheFullBlur) {
  QImage mask(300, 200, QImage::Format_Alpha8);
  mask.fill(0);
  {
    QPainter p(&mask);
    p.fillRect(QRect(60, 50, 180, 100), Qt::black);
  }
  const double sigma = 30;
  const KVBlurredShadow wide = blurredShadow(
      mask.size(), [&](QPainter& p) { p.drawImage(0, 0, mask); }, sigma, Qt::black);
  ASSERT_EQ(wide.pad, 90);
  ASSERT_GT(wide.factor, 1);
  ASSERT_GE(wide.area(QPointF(90, 90)).width(), 480);
  // Drawn where it belongs, as a caller draws it.
  QImage drawn(480, 380, QImage::Format_ARGB32_Premultiplied);
  drawn.fill(Qt::transparent);
  {
    QPainter p(&drawn);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(wide.area(QPointF(90, 90)), wide.image);
  }
  QImage full(480, 380, QImage::Format_Alpha8);
  full.fill(0);
  {
    QPainter p(&full);
    p.drawImage(90, 90, mask);
  }
  gaussianBlur(full, sigma);
  int worst = 0;
  for (int y = 0; y < full.height(); ++y)
    for (int x = 0; x < full.width(); ++x)
      worst = std::max(worst, std::abs(qAlpha(drawn.pixel(x, y)) - int(full.constScanLine(y)[x])));
  EXPECT_LE(worst, 6);
}

}  // namespace
}  // namespace kelvane::ui
