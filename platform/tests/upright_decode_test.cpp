// Upright decoding of JPEGs, checked against Qt's own reader (EXIF orientation applied by Qt,
// profiles converted by QColorSpace) on fixtures written by Qt, exiftool and ImageMagick.
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

#include "capped_image.h"
#include "test_requirements.h"

namespace kelvane {
namespace {

void run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  ASSERT_TRUE(process.waitForFinished(30000)) << program.toStdString();
  ASSERT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
}

// What Qt's reader shows for the file, in sRGB.
QImage reference(const QString& path, QSize scaled = {}) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  if (scaled.isValid()) reader.setScaledSize(scaled);
  QImage image = reader.read();
  if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
    image.convertToColorSpace(QColorSpace::SRgb);
  return image.convertToFormat(QImage::Format_RGB32);
}

// How far two pictures of one size lie apart, channel by channel (0-255): the largest difference,
// and the mean one, for scaled pictures whose edges may fall a pixel apart.
struct Difference {
  int largest = 0;
  double mean = 0;
};

Difference difference(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
  Difference d;
  double sum = 0;
  for (int row = 0; row < x.height(); ++row)
    for (int col = 0; col < x.width(); ++col) {
      const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
      for (int channel :
           {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))}) {
        d.largest = std::max(d.largest, channel);
        sum += channel;
      }
    }
  d.mean = sum / (3.0 * x.width() * x.height());
  return d;
}

// Four quadrants of distinct colours with a gradient, so every turn and mirror shows.
QImage pattern(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool right = x >= width / 2, bottom = y >= height / 2;
      image.setPixel(x, y, qRgb(right ? 220 : 30 + x % 40, bottom ? 200 : 40, (right != bottom) ? 230 : 20 + y % 50));
    }
  return image;
}

class UprightDecode : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString at(const QString& name) const { return dir_.path() + QLatin1Char('/') + name; }
  QTemporaryDir dir_;
};

TEST_F(UprightDecode, EveryExifOrientationMatchesQtsReader) {
  KELVANE_REQUIRE_TOOLS("exiftool");
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const QString path = at(QStringLiteral("o%1.jpg").arg(orientation));
    ASSERT_TRUE(pattern(64, 40).save(path, "JPEG", 92));
    run(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                     QStringLiteral("-Orientation#=%1").arg(orientation), path});
    const auto decoded = decodeImageUpright(path);
    ASSERT_TRUE(decoded.has_value());
    const QImage expected = reference(path);
    ASSERT_EQ(decoded->size(), expected.size());
    EXPECT_EQ(decoded->size(), orientation >= 5 ? QSize(40, 64) : QSize(64, 40));
    EXPECT_EQ(difference(*decoded, expected).largest, 0);
  }
}

TEST_F(UprightDecode, GreyCmykProfiledAndScaledJpegs) {
  KELVANE_REQUIRE_TOOLS("convert");
  const QString grey = at(QStringLiteral("grey.jpg"));
  ASSERT_TRUE(pattern(120, 80).convertToFormat(QImage::Format_Grayscale8).save(grey, "JPEG", 90));
  const QString cmyk = at(QStringLiteral("cmyk.jpg"));
  ASSERT_TRUE(pattern(120, 80).save(at(QStringLiteral("rgb.png"))));
  run(QStringLiteral("convert"), {at(QStringLiteral("rgb.png")), QStringLiteral("-colorspace"), QStringLiteral("CMYK"),
                                  QStringLiteral("-quality"), QStringLiteral("92"), cmyk});
  // A Display P3 profile: the colours must come out converted to sRGB.
  const QString p3 = at(QStringLiteral("p3.jpg"));
  QImage wide = pattern(120, 80);
  wide.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
  ASSERT_TRUE(wide.save(p3, "JPEG", 92));
  ASSERT_TRUE(QImageReader(p3).read().colorSpace().isValid()) << "the fixture carries no profile";

  for (const QString& path : {grey, cmyk, p3}) {
    SCOPED_TRACE(path.toStdString());
    const auto decoded = decodeImageUpright(path);
    ASSERT_TRUE(decoded.has_value());
    const QImage expected = reference(path);
    ASSERT_EQ(decoded->size(), expected.size());
    EXPECT_LE(difference(*decoded, expected).largest, 1);
  }
  const QImage p3Pixels = *decodeImageUpright(p3);
  EXPECT_NE(QColor(p3Pixels.pixel(100, 10)), QColor(pattern(120, 80).pixel(100, 10))) << "the profile was ignored";

  // A smaller picture is asked for: the exact size, close to Qt's own scaled read.
  const QString large = at(QStringLiteral("large.jpg"));
  ASSERT_TRUE(pattern(800, 500).save(large, "JPEG", 92));
  const auto small = decodeImageUpright(large, {100});
  ASSERT_TRUE(small.has_value());
  ASSERT_EQ(small->size(), QSize(100, 62));
  EXPECT_LE(difference(*small, reference(large, QSize(100, 62))).mean, 2.0);
}

// A CMYK JPEG with its printing profile: the inks go through the profile (checked against
// ImageMagick's own conversion), not through the plain formula Qt's reader uses.
TEST_F(UprightDecode, CmykJpegsGoThroughTheirProfile) {
  KELVANE_REQUIRE_TOOLS("convert");
  const QString cmykProfile = QStringLiteral("/usr/share/color/icc/ghostscript/default_cmyk.icc");
  const QString srgbProfile = QStringLiteral("/usr/share/color/icc/ghostscript/srgb.icc");
  KELVANE_REQUIRE(QFile::exists(cmykProfile) && QFile::exists(srgbProfile) ? "" : "libgs-common's ICC profiles");
  ASSERT_TRUE(pattern(120, 80).save(at(QStringLiteral("rgb.png"))));
  const QString printed = at(QStringLiteral("printed.jpg"));
  run(QStringLiteral("convert"),
      {at(QStringLiteral("rgb.png")), QStringLiteral("-profile"), srgbProfile, QStringLiteral("-profile"), cmykProfile,
       QStringLiteral("-quality"), QStringLiteral("95"), printed});
  const QString back = at(QStringLiteral("back.png"));
  run(QStringLiteral("convert"), {printed, QStringLiteral("-profile"), srgbProfile, back});

  const auto decoded = decodeImageUpright(printed);
  ASSERT_TRUE(decoded.has_value());
  const QImage expected(back);
  ASSERT_EQ(decoded->size(), expected.size());
  const double ours = difference(*decoded, expected).mean;
  const double plain = difference(reference(printed), expected).mean;
  EXPECT_LE(ours, 3.0) << "plain formula: " << plain;
  EXPECT_LT(ours * 3, plain) << "the profile made no difference";
}

TEST_F(UprightDecode, DamagedJpegsDecodeAsQtsReaderDoesAndHugeHeadersAreRefused) {
  const QString whole = at(QStringLiteral("whole.jpg"));
  ASSERT_TRUE(pattern(200, 160).save(whole, "JPEG", 90));
  QFile file(whole);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  file.close();

  // Cut in the middle of the picture data: the rows decoded so far, the rest filled, as Qt does.
  const QString cut = at(QStringLiteral("cut.jpg"));
  QFile cutFile(cut);
  ASSERT_TRUE(cutFile.open(QIODevice::WriteOnly));
  cutFile.write(bytes.left(bytes.size() / 2));
  cutFile.close();
  const auto decoded = decodeImageUpright(cut);
  const QImage expected = reference(cut);
  ASSERT_EQ(decoded.has_value(), !expected.isNull());
  if (decoded) {
    EXPECT_EQ(difference(*decoded, expected).largest, 0);
  }

  // Only the start of the header.
  const QString header = at(QStringLiteral("header.jpg"));
  QFile headerFile(header);
  ASSERT_TRUE(headerFile.open(QIODevice::WriteOnly));
  headerFile.write(bytes.left(20));
  headerFile.close();
  const auto headerOnly = decodeImageUpright(header);
  ASSERT_FALSE(headerOnly.has_value());
  EXPECT_EQ(headerOnly.error(), KVDecodeError::unreadable);

  // A header claiming 60,000 × 60,000 pixels is refused before any buffer is made.
  QByteArray huge = bytes;
  const qsizetype sof = huge.indexOf("\xFF\xC0");
  ASSERT_GT(sof, 0);
  huge[sof + 5] = char(0xEA), huge[sof + 6] = char(0x60);  // height 60,000
  huge[sof + 7] = char(0xEA), huge[sof + 8] = char(0x60);  // width 60,000
  const QString hugePath = at(QStringLiteral("huge.jpg"));
  QFile hugeFile(hugePath);
  ASSERT_TRUE(hugeFile.open(QIODevice::WriteOnly));
  hugeFile.write(huge);
  hugeFile.close();
  const auto refused = decodeImageUpright(hugePath);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), KVDecodeError::tooLarge);
}

}  // namespace
}  // namespace kelvane
