// The sampler on small pictures built pixel by pixel: the neighbourhood at a corner and beyond the
// edges, hex texts, the point-to-pixel rule at scale 2, radius 0, premultiplied semi-transparent
// pixels, and the pictures and points that give no sampler or no sample.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <limits>

#include "color_sampler.h"

namespace kelvane {
namespace {

// Every pixel a different colour: red = x, green = y, blue = 7.
QImage gradient(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x, y, 7));
  return image;
}

TEST(ColorSampler, NeighbourhoodRepeatsTheEdgePixelsAtACornerAndBeyondTheEdges) {
  const auto sampler = KVColorSampler::make(gradient(40, 30), 1);
  ASSERT_TRUE(sampler);
  EXPECT_EQ(sampler->bytesPerRow(), 160);
  const auto corner = sampler->sample({0, 0}, 2);
  ASSERT_TRUE(corner);
  ASSERT_EQ(corner->gridSpan, 5);
  ASSERT_EQ(corner->gridColors.size(), 25u);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      EXPECT_EQ(corner->gridColors[i * 5 + j], qRgb(std::max(j - 2, 0), std::max(i - 2, 0), 7)) << i << "," << j;

  // Far beyond the right and bottom edges: the bottom-right pixel.
  const auto beyond = sampler->sample({400, 1e12}, 0);
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->hex, QStringLiteral("#271D07"));
  EXPECT_EQ(sampler->rgb(-5, 3), 0x070300u);
}

TEST(ColorSampler, HexTextsArePaddedUpperCase) {
  struct Case {
    QRgb pixel;
    const char* hex;
  };
  for (const Case& c : {Case{qRgb(255, 0, 0), "#FF0000"}, Case{qRgb(10, 11, 171), "#0A0BAB"},
                        Case{qRgb(0, 0, 0), "#000000"}, Case{qRgb(255, 255, 255), "#FFFFFF"}}) {
    QImage image(1, 1, QImage::Format_RGB32);
    image.fill(c.pixel);
    const auto s = KVColorSampler::make(image, 1)->sample({0.5, 0.5}, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->hex, QString::fromLatin1(c.hex));
    EXPECT_EQ(s->hexBody, QString::fromLatin1(c.hex + 1));
    EXPECT_EQ(s->color, QColor(c.pixel));
  }
}

TEST(ColorSampler, PointsBecomePixelsThroughTheScale) {
  const auto sampler = KVColorSampler::make(gradient(64, 64), 2);
  const auto s = sampler->sample({10.7, 3.2}, 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->hex, QStringLiteral("#150607"));  // pixel (21, 6)
  ASSERT_EQ(s->gridSpan, 1);
  EXPECT_EQ(s->gridColors.front(), qRgb(21, 6, 7));
  // A pixel position divided by a ratio of 1.5 and multiplied back still names that pixel.
  const auto third = KVColorSampler::make(gradient(64, 64), 1.5)->sample({1 / 1.5, 5 / 1.5}, 0);
  EXPECT_EQ(third->hex, QStringLiteral("#010507"));
}

TEST(ColorSampler, SemiTransparentPixelsArePremultipliedAndReportedOpaque) {
  QImage image(1, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(200, 100, 50, 128));
  const auto s = KVColorSampler::make(image, 1)->sample({0, 0}, 1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->hex, QStringLiteral("#643219"));
  EXPECT_EQ(s->color.alpha(), 255);
  for (QRgb c : s->gridColors) EXPECT_EQ(qAlpha(c), 255);
}

TEST(ColorSampler, EmptyPicturesBadScalesAndNonFinitePointsGiveNothing) {
  EXPECT_FALSE(KVColorSampler::make(QImage(), 1));
  EXPECT_FALSE(KVColorSampler::make(QImage(0, 10, QImage::Format_RGB32), 1));
  EXPECT_FALSE(KVColorSampler::make(gradient(4, 4), 0));
  EXPECT_FALSE(KVColorSampler::make(gradient(4, 4), std::numeric_limits<double>::quiet_NaN()));
  const auto sampler = KVColorSampler::make(gradient(4, 4), 1);
  EXPECT_FALSE(sampler->sample({std::numeric_limits<double>::infinity(), 0}, 2));
  EXPECT_FALSE(sampler->sample({0, std::numeric_limits<double>::quiet_NaN()}, 2));
  // A negative radius is a single cell.
  EXPECT_EQ(sampler->sample({1, 1}, -3)->gridSpan, 1);
}

}  // namespace
}  // namespace kelvane
