// The pixel reader and the per-row background model: channel order through every input format,
// un-premultiplying, clamping, colour-space conversion, the size limits, and the model's lookup.
#include <QColorSpace>
#include <QImage>

#include <gtest/gtest.h>

#include "pixel_reader.h"

namespace kelvane::render {
namespace {

constexpr double kByte = 1.0 / 255;

// A 3 x 1 image of red, green and blue in `format` (made through ARGB32, so every format gets the
// same colours).
QImage primaries(QImage::Format format) {
  QImage image(3, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgb(255, 0, 0));
  image.setPixel(1, 0, qRgb(0, 255, 0));
  image.setPixel(2, 0, qRgb(0, 0, 255));
  if (format == QImage::Format_Indexed8)
    return image.convertToFormat(format, {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)});
  return image.convertToFormat(format);
}

TEST(LayoutPixelReader, ChannelOrderThroughEveryFormat) {
  for (const auto format : {QImage::Format_ARGB32, QImage::Format_RGB32, QImage::Format_RGBA8888,
                            QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB888, QImage::Format_Indexed8}) {
    SCOPED_TRACE(format);
    const QImage image = primaries(format);
    ASSERT_EQ(image.format(), format);
    const auto reader = PixelReader::fromImage(image);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->color(0, 0), (RGB{1, 0, 0, 1}));
    EXPECT_EQ(reader->color(1, 0), (RGB{0, 1, 0, 1}));
    EXPECT_EQ(reader->color(2, 0), (RGB{0, 0, 1, 1}));
  }
  QImage gray(2, 1, QImage::Format_Grayscale8);
  gray.setPixel(0, 0, qRgb(51, 51, 51));
  gray.setPixel(1, 0, qRgb(204, 204, 204));
  const auto reader = PixelReader::fromImage(gray);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->color(0, 0), (RGB{51 * kByte, 51 * kByte, 51 * kByte, 1}));
  EXPECT_EQ(reader->color(1, 0), (RGB{0.8, 0.8, 0.8, 1}));
}

TEST(LayoutPixelReader, UnpremultipliesAndClamps) {
  QImage image(4, 3, QImage::Format_RGBA8888_Premultiplied);
  image.fill(Qt::white);
  uchar* p = image.scanLine(1);
  const uchar half[] = {64, 0, 0, 128};
  std::memcpy(p + 4 * 2, half, 4);
  const uchar clear[] = {90, 20, 30, 0};
  std::memcpy(p + 4 * 3, clear, 4);
  image.setPixel(0, 1, qRgb(10, 20, 30));
  image.setPixel(3, 2, qRgb(200, 100, 50));
  const auto reader = PixelReader::fromImage(image);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->bytesPerRow(), 16);
  EXPECT_EQ(reader->data().size(), 48u);
  const RGB red = reader->color(2, 1);
  EXPECT_NEAR(red.r, 64.0 / 128.0, 1e-9);
  EXPECT_DOUBLE_EQ(red.a, 128 * kByte);
  EXPECT_EQ(red.g, 0);
  EXPECT_EQ(reader->color(3, 1), (RGB{0, 0, 0, 0}));
  EXPECT_EQ(reader->color(-5, 1), reader->color(0, 1));
  EXPECT_NEAR(reader->color(-5, 1).b, 30 * kByte, 1e-12);
  EXPECT_EQ(reader->color(4 + 10, 3), reader->color(3, 2));
  EXPECT_NEAR(reader->color(14, 3).r, 200 * kByte, 1e-12);
}

TEST(LayoutPixelReader, TheCopyOutlivesChangesToTheCapture) {
  // An image already in the reader's format shares its bytes with the reader until either writes.
  QImage image(4, 4, QImage::Format_RGBA8888_Premultiplied);
  image.fill(QColor(10, 20, 30));
  const auto reader = PixelReader::fromImage(image);
  ASSERT_TRUE(reader);
  image.setPixel(1, 1, qRgb(250, 0, 0));
  image = QImage();
  EXPECT_NEAR(reader->color(1, 1).r, 10 * kByte, 1e-12);
  const auto copy = *reader;
  EXPECT_EQ(copy.color(1, 1), reader->color(1, 1));
}

TEST(LayoutPixelReader, TaggedImagesAreConvertedToSrgb) {
  // Linear light at 50 % is sRGB 188.
  QImage image(2, 2, QImage::Format_RGB32);
  image.fill(qRgb(128, 128, 128));
  image.setColorSpace(QColorSpace(QColorSpace::Primaries::SRgb, 1.0f));
  const auto reader = PixelReader::fromImage(image);
  ASSERT_TRUE(reader);
  EXPECT_NEAR(reader->color(1, 1).g * 255, 188, 1.5);
  QImage untagged(2, 2, QImage::Format_RGB32);
  untagged.fill(qRgb(128, 128, 128));
  EXPECT_EQ(PixelReader::fromImage(untagged)->color(0, 0).g, 128 * kByte);
}

TEST(LayoutPixelReader, SizeLimits) {
  EXPECT_FALSE(PixelReader::fromImage(QImage()));
  EXPECT_FALSE(PixelReader::fromImage(QImage(0, 5, QImage::Format_RGB32)));
  EXPECT_FALSE(PixelReader::fromImage(QImage(1, 1, QImage::Format_RGB32)));
  EXPECT_TRUE(PixelReader::fromImage(QImage(2, 1, QImage::Format_RGB32)));
  EXPECT_EQ(rgbaByteCount(16384, 16384), std::size_t{1} << 30);
  EXPECT_FALSE(rgbaByteCount(16384, 16385));
  EXPECT_FALSE(rgbaByteCount(0, 10));
  EXPECT_FALSE(rgbaByteCount(-3, 10));
  const long long huge = 1LL << 62;
  EXPECT_FALSE(rgbaByteCount(huge, huge, std::numeric_limits<std::size_t>::max()));
  EXPECT_FALSE(rgbaByteCount(huge, 1, std::numeric_limits<std::size_t>::max()));
  EXPECT_EQ(rgbaByteCount(3, 2, 24), 24u);
  EXPECT_FALSE(rgbaByteCount(3, 2, 23));
}

TEST(LayoutPixelReader, BackgroundModelLookup) {
  const RGB l0{0, 0, 0, 1}, r0{1, 0.5, 0, 1}, l1{0.2, 0.2, 0.2, 1}, r1{0.4, 0.6, 0.8, 1};
  const BackgroundModel model{10, 20, 11, 2, {l0, l1}, {r0, r1}};
  struct Case {
    double x, y;
    RGB expected;
  } cases[] = {
      {10, 20, l0},                     // left edge, first row
      {20, 20, r0},                     // x0 + cols - 1 is the right colour
      {15.9, 20.7, {0.5, 0.25, 0, 1}},  // halfway, fractions floored
      {5, 21, l1},                      // left of the model clamps to the left colour
      {40, 21, r1},                     // right of it to the right colour
      {10, 3, l0},                      // above y0: the first row
      {20, 99, r1},                     // below the last row: the last row
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    const RGB got = model.color(c.x, c.y);
    EXPECT_NEAR(got.r, c.expected.r, 1e-12);
    EXPECT_NEAR(got.g, c.expected.g, 1e-12);
    EXPECT_NEAR(got.b, c.expected.b, 1e-12);
    EXPECT_EQ(got.a, 1);
  }
  const BackgroundModel narrow{10, 20, 1, 1, {l1}, {r1}};
  EXPECT_EQ(narrow.color(30, 20), l1);
}

}  // namespace
}  // namespace kelvane::render
