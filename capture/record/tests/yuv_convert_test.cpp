// The recorder's own BGRA → YUV 4:2:0 conversion: BT.601 limited-range values, odd sizes, bands that
// change nothing, and agreement with ffmpeg's conversion of a real screenshot.
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "corpus_location.h"
#include "record_fakes.h"
#include "test_requirements.h"
#include "yuv_convert.h"

namespace kelvane {
namespace {

// Output buffers for one picture, tightly packed. Chroma sizes round up, so an odd last column or
// row still gets a sample: 5 × 3 gives 15 luma and 3 × 2 = 6 chroma values. `v` takes its size
// from `u`, so `u` must stay declared before it.
struct Planes {
  int width, height;
  std::vector<std::uint8_t> y, u, v;
  Planes(int w, int h)
      : width(w),
        height(h),
        y(static_cast<std::size_t>(w * h)),
        u(static_cast<std::size_t>(((w + 1) / 2) * ((h + 1) / 2))),
        v(u.size()) {}
  // The pointers lead into this object's vectors, so they hold only while it lives. Each stride
  // equals its plane's width, which leaves no padding bytes to upset whole-vector comparisons.
  KVYuvPlanes out() { return {y.data(), u.data(), v.data(), width, (width + 1) / 2, (width + 1) / 2}; }
};

Planes convert(const QImage& picture, int bands) {
  // RGB32 stores a pixel as 0xffRRGGBB, which on a little-endian machine lies in memory as B, G,
  // R, A.
  const QImage bgra = picture.convertToFormat(QImage::Format_RGB32);
  Planes planes(bgra.width(), bgra.height());
  bgraToYuv420p(bgra.constBits(), bgra.bytesPerLine(), bgra.width(), bgra.height(), planes.out(), bands);
  return planes;
}

// The BT.601 limited-range values of one colour, rounded.
int expectedY(QColor c) {
  // White gives 16 + 255 × 0.858823 = 235, black gives 16: the two ends of the limited range.
  return static_cast<int>(std::lround(16 + 0.256788 * c.red() + 0.504129 * c.green() + 0.097906 * c.blue()));
}
int expectedU(QColor c) {
  // The three weights add up to zero, so every grey gives 128; pure blue gives the top value, 240.
  return static_cast<int>(std::lround(128 - 0.148223 * c.red() - 0.290993 * c.green() + 0.439216 * c.blue()));
}
int expectedV(QColor c) {
  return static_cast<int>(std::lround(128 + 0.439216 * c.red() - 0.367788 * c.green() - 0.071427 * c.blue()));
}

TEST(YuvConvert, FlatColoursGiveTheirStandardValues) {
  for (const QColor colour : {QColor(255, 255, 255), QColor(0, 0, 0), QColor(255, 0, 0), QColor(0, 255, 0),
                              QColor(0, 0, 255), QColor(128, 128, 128), QColor(27, 37, 50)}) {
    QImage flat(6, 4, QImage::Format_RGB32);
    flat.fill(colour);
    const Planes p = convert(flat, 1);
    SCOPED_TRACE(colour.name().toStdString());
    // One step either way is allowed, since a converter may round differently from `lround`.
    for (const std::uint8_t y : p.y) EXPECT_NEAR(y, expectedY(colour), 1);
    for (const std::uint8_t u : p.u) EXPECT_NEAR(u, expectedU(colour), 1);
    for (const std::uint8_t v : p.v) EXPECT_NEAR(v, expectedV(colour), 1);
  }
  // White is held to exact values, without the tolerance above.
  QImage white(2, 2, QImage::Format_RGB32);
  white.fill(Qt::white);
  const Planes w = convert(white, 1);
  EXPECT_EQ(w.y[0], 235);
  EXPECT_EQ(w.u[0], 128);
  EXPECT_EQ(w.v[0], 128);
}

TEST(YuvConvert, AnOddLastColumnAndRowHaveChromaOfTheirOwn) {
  // 5 × 3: red everywhere but a blue last column and a green last row.
  QImage picture(5, 3, QImage::Format_RGB32);
  picture.fill(Qt::red);
  for (int y = 0; y < 3; ++y) picture.setPixelColor(4, y, Qt::blue);
  // Painted after the blue column, so the corner pixel (4, 2) ends up green.
  for (int x = 0; x < 5; ++x) picture.setPixelColor(x, 2, Qt::green);
  const Planes p = convert(picture, 1);
  // Fatal on a mismatch, because the indices below rely on three chroma samples a row: 0 to 2
  // cover picture rows 0 and 1, 3 to 5 the lone row 2.
  ASSERT_EQ(p.u.size(), 6u);  // 3 × 2
  EXPECT_NEAR(p.u[0], expectedU(Qt::red), 1);
  EXPECT_NEAR(p.v[1], expectedV(Qt::red), 1);
  EXPECT_NEAR(p.u[2], expectedU(Qt::blue), 1);   // the lone column, both rows blue
  EXPECT_NEAR(p.v[3], expectedV(Qt::green), 1);  // the lone row
  // Luma index is row × 5 + column: 14 is the corner (4, 2), and 9 below is (4, 1), still blue.
  EXPECT_NEAR(p.y[14], expectedY(Qt::green), 1);
  EXPECT_NEAR(p.y[9], expectedY(Qt::blue), 1);
}

TEST(YuvConvert, BandsChangeNoByteAndAgreeWithFfmpeg) {
  const QImage screenshot(QString::fromStdString((test::corpus_dir() / "screenshot" / "cmlexplorer4.png").string()));
  ASSERT_FALSE(screenshot.isNull());
  // An odd height makes the last band end on a lone row.
  const QImage picture = screenshot.copy(0, 0, screenshot.width() & ~1, (screenshot.height() & ~1) - 1);
  // The single-band result is the reference; the others must match it byte for byte, with no
  // tolerance.
  const Planes one = convert(picture, 1);
  for (const int bands : {2, 3, 7}) {
    const Planes many = convert(picture, bands);
    EXPECT_EQ(many.y, one.y) << bands;
    EXPECT_EQ(many.u, one.u) << bands;
    EXPECT_EQ(many.v, one.v) << bands;
  }

  // Placed after the band checks, so those run whether or not ffmpeg is installed.
  KELVANE_REQUIRE_TOOLS("ffmpeg");
  // Drops the lone row again (a height of 599 becomes 598), so each chroma sample compared with
  // ffmpeg covers a full 2 × 2 block.
  const QImage even = picture.copy(0, 0, picture.width(), picture.height() & ~1);
  const Planes ours = convert(even, 1);
  QTemporaryDir dir;
  const QString raw = dir.filePath(QStringLiteral("in.bgra"));
  {
    const QImage bgra = even.convertToFormat(QImage::Format_RGB32);
    // The file closes at the end of this block, which flushes it before ffmpeg reads it.
    QFile file(raw);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Raw video has no row padding, so exactly four bytes a pixel are written for each row.
    for (int y = 0; y < bgra.height(); ++y)
      file.write(reinterpret_cast<const char*>(bgra.constScanLine(y)), bgra.width() * 4);
  }
  const QByteArray theirs = test::toolOutput(
      QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                 QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("bgra"),
                                 QStringLiteral("-s"), QStringLiteral("%1x%2").arg(even.width()).arg(even.height()),
                                 QStringLiteral("-i"), raw, QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                                 QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-")});
  // ffmpeg writes the whole Y plane, then U, then V. The loops below index by these sizes, so a
  // short output must end the test here.
  ASSERT_EQ(static_cast<std::size_t>(theirs.size()), ours.y.size() + ours.u.size() + ours.v.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(theirs.constData());
  int worstY = 0;
  // Both bytes are promoted to int before subtracting, so a negative difference does not wrap.
  for (std::size_t i = 0; i < ours.y.size(); ++i) worstY = std::max(worstY, std::abs(ours.y[i] - bytes[i]));
  EXPECT_LE(worstY, 2);
  double chromaDifference = 0;
  for (std::size_t i = 0; i < ours.u.size(); ++i) {
    chromaDifference += std::abs(ours.u[i] - bytes[ours.y.size() + i]);
    chromaDifference += std::abs(ours.v[i] - bytes[ours.y.size() + ours.u.size() + i]);
  }
  // A mean over both chroma planes: single samples may differ by more, while luma is held to 2 at
  // its worst pixel.
  EXPECT_LT(chromaDifference / static_cast<double>(2 * ours.u.size()), 1.5);
}

}  // namespace
}  // namespace kelvane
