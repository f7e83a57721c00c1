// Upright decoding of JPEGs, checked against Qt's own reader (EXIF orientation applied by Qt,
// profiles converted by QColorSpace) on fixtures written by Qt, exiftool and ImageMagick.
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <lcms2.h>
#include <libheif/heif.h>

#include <cmath>
#include <cstring>
#include <memory>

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

// An RGB input profile that is a lookup table only (no matrix, no curves of its own, which Qt's
// colour spaces cannot read): stored red, green and blue are the sRGB colour with red and blue
// swapped.
QByteArray swappedChannelsProfile() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_PERCEPTUAL, 0);
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(profile, 4.3);
  cmsSetDeviceClass(profile, cmsSigInputClass);
  cmsSetColorSpace(profile, cmsSigRgbData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
  cmsStage* table = cmsStageAllocCLut16bit(nullptr, 17, 3, 3, nullptr);
  cmsStageSampleCLut16bit(
      table,
      [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
        const cmsUInt16Number swapped[3] = {in[2], in[1], in[0]};
        cmsDoTransform(*static_cast<cmsHTRANSFORM*>(cargo), swapped, out, 1);
        return TRUE;
      },
      &toLab, 0);
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsPipelineInsertStage(pipeline, cmsAT_END, table);
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
  cmsMLU* description = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(description, "en", "US", "Swapped channels");
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsUInt32Number size = 0;
  QByteArray bytes;
  if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    bytes.resize(qsizetype(size));
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  cmsMLUfree(description);
  cmsPipelineFree(pipeline);
  cmsCloseProfile(profile);
  cmsDeleteTransform(toLab);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  return bytes;
}

// Lookup-table profiles in every format that carries profiles: converted through lcms2, as
// ImageMagick converts them; Qt's reader alone leaves the stored colours.
TEST_F(UprightDecode, LookupTableProfilesAreConvertedInEveryFormat) {
  KELVANE_REQUIRE_TOOLS("convert", "cwebp");
  const QString srgbProfile = QStringLiteral("/usr/share/color/icc/ghostscript/srgb.icc");
  KELVANE_REQUIRE(QFile::exists(srgbProfile) ? "" : "libgs-common's ICC profiles");
  const QByteArray icc = swappedChannelsProfile();
  ASSERT_FALSE(icc.isEmpty());
  ASSERT_FALSE(QColorSpace::fromIccProfile(icc).isValid()) << "Qt reads this profile itself";
  QFile profileFile(at(QStringLiteral("swapped.icc")));
  ASSERT_TRUE(profileFile.open(QIODevice::WriteOnly) && profileFile.write(icc) == icc.size());
  profileFile.close();
  // Red on the left, green on the right, with a band of grey.
  QImage plain(40, 20, QImage::Format_RGB32);
  plain.fill(qRgb(255, 0, 0));
  for (int y = 0; y < 20; ++y)
    for (int x = 20; x < 40; ++x) plain.setPixel(x, y, y < 10 ? qRgb(0, 255, 0) : qRgb(128, 128, 128));
  ASSERT_TRUE(plain.save(at(QStringLiteral("plain.png"))));

  const QStringList assign = {at(QStringLiteral("plain.png")), QStringLiteral("-define"),
                              QStringLiteral("png:exclude-chunks=gAMA,cHRM,sRGB,date,time,bKGD"),
                              QStringLiteral("-profile"), at(QStringLiteral("swapped.icc"))};
  run(QStringLiteral("convert"), assign + QStringList{at(QStringLiteral("lut.png"))});
  run(QStringLiteral("convert"), assign + QStringList{at(QStringLiteral("lut.tif"))});
  run(QStringLiteral("convert"),
      assign + QStringList{QStringLiteral("-quality"), QStringLiteral("95"), at(QStringLiteral("lut.jpg"))});
  run(QStringLiteral("cwebp"),
      {QStringLiteral("-quiet"), QStringLiteral("-lossless"), QStringLiteral("-metadata"), QStringLiteral("icc"),
       at(QStringLiteral("lut.png")), QStringLiteral("-o"), at(QStringLiteral("lut.webp"))});
  for (const char* name : {"lut.png", "lut.tif", "lut.jpg", "lut.webp"}) {
    const QString path = at(QString::fromLatin1(name));
    SCOPED_TRACE(name);
    ASSERT_FALSE(QImageReader(path).read().colorSpace().isValid()) << "Qt took the profile";
    const QString converted = path + QStringLiteral(".srgb.png");
    run(QStringLiteral("convert"), {path, QStringLiteral("-profile"), srgbProfile, converted});
    const QImage expected(converted);
    const auto decoded = decodeImageUpright(path);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->size(), expected.size());
    // ImageMagick's JPEG decoding rounds its own way: the JPEG is compared on the mean.
    if (path.endsWith(QStringLiteral(".jpg")))
      EXPECT_LE(difference(*decoded, expected).mean, 2.0);
    else
      EXPECT_LE(difference(*decoded, expected).largest, 3);
    EXPECT_GT(qBlue(decoded->pixel(5, 5)), 240) << "stored red is shown blue";
    EXPECT_LT(qRed(decoded->pixel(5, 5)), 15);
  }
  // A damaged packed profile in a PNG leaves the stored colours, without failing the picture.
  QFile png(at(QStringLiteral("lut.png")));
  ASSERT_TRUE(png.open(QIODevice::ReadOnly));
  QByteArray bytes = png.readAll();
  png.close();
  const qsizetype chunk = bytes.indexOf("iCCP");
  ASSERT_GT(chunk, 0);
  const qsizetype packed = bytes.indexOf('\0', chunk + 4) + 2;
  std::fill(bytes.begin() + packed + 2, bytes.begin() + packed + 40, char(0x5A));
  QFile damaged(at(QStringLiteral("damaged.png")));
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly) && damaged.write(bytes) == bytes.size());
  damaged.close();
  const auto kept = decodeImageUpright(at(QStringLiteral("damaged.png")));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(QColor(kept->pixel(5, 5)), QColor(255, 0, 0));
}

struct HeifFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
  void operator()(heif_image* i) const { heif_image_release(i); }
  void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};

// A HEIC stored landscape and marked to be shown turned a quarter clockwise (irot), written by
// libheif from `picture`; empty when no HEVC encoder is there.
bool writeTurnedHeic(const QImage& picture, const QString& path) {
  std::unique_ptr<heif_context, HeifFree> context(heif_context_alloc());
  heif_encoder* rawEncoder = nullptr;
  if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok)
    return false;
  std::unique_ptr<heif_encoder, HeifFree> encoder(rawEncoder);
  heif_encoder_set_lossy_quality(encoder.get(), 95);
  heif_image* rawImage = nullptr;
  if (heif_image_create(picture.width(), picture.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage)
          .code != heif_error_Ok)
    return false;
  std::unique_ptr<heif_image, HeifFree> image(rawImage);
  heif_image_add_plane(image.get(), heif_channel_interleaved, picture.width(), picture.height(), 8);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
  for (int y = 0; y < rgb.height(); ++y) std::memcpy(plane + y * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
  std::unique_ptr<heif_encoding_options, decltype(&heif_encoding_options_free)> options(heif_encoding_options_alloc(),
                                                                                        &heif_encoding_options_free);
  options->image_orientation = heif_orientation_rotate_90_cw;
  if (heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), nullptr).code !=
      heif_error_Ok)
    return false;
  return heif_context_write_to_file(context.get(), path.toUtf8().constData()).code == heif_error_Ok;
}

// A HEIC turned by its own transform is shown upright, turned once (libheif turns it; the EXIF
// orientation is never applied on top). A HEIC cut short, as the corpus's samples are, fails
// as unreadable without a crash.
TEST_F(UprightDecode, HeicTurnedOnceAndCutShortOnesRefused) {
  const QString turned = at(QStringLiteral("turned.heic"));
  QImage stored(64, 32, QImage::Format_RGB32);
  stored.fill(qRgb(230, 30, 30));
  for (int y = 0; y < 32; ++y)
    for (int x = 32; x < 64; ++x) stored.setPixel(x, y, qRgb(30, 30, 230));
  KELVANE_REQUIRE(writeTurnedHeic(stored, turned) ? "" : "libheif's HEVC encoder");
  const auto decoded = decodeImageUpright(turned);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->size(), QSize(32, 64));
  // Turned clockwise: the stored left (red) is on top, the right (blue) below.
  EXPECT_GT(qRed(decoded->pixel(16, 8)), 180);
  EXPECT_GT(qBlue(decoded->pixel(16, 56)), 180);

  QFile file(turned);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  file.close();
  for (const qsizetype keep : {bytes.size() - 64, bytes.size() / 2, qsizetype(40)}) {
    SCOPED_TRACE(keep);
    QFile cut(at(QStringLiteral("cut.heic")));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly) && cut.write(bytes.left(keep)) == keep);
    cut.close();
    const auto refused = decodeImageUpright(at(QStringLiteral("cut.heic")));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), KVDecodeError::unreadable);
  }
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

// A 32-bit bitmap stored top down (negative height in its header), 3 × 2: red, green, blue over
// white, grey, black.
QByteArray topDownBitmap() {
  QByteArray bmp;
  const auto le = [&bmp](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) bmp.append(char((value >> (8 * i)) & 0xFF));
  };
  const std::uint32_t pixels = 3 * 2 * 4;
  bmp.append("BM");
  le(54 + pixels, 4), le(0, 4), le(54, 4);
  le(40, 4), le(3, 4), le(static_cast<std::uint32_t>(-2), 4), le(1, 2), le(32, 2), le(0, 4), le(pixels, 4);
  le(2835, 4), le(2835, 4), le(0, 4), le(0, 4);
  for (const QRgb rgb :
       {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255), qRgb(128, 128, 128), qRgb(0, 0, 0)})
    le(rgb & 0xFFFFFF, 4);  // B, G, R, 0
  return bmp;
}

TEST_F(UprightDecode, TopDownBitmapsAreReadUpright) {
  const QString path = at(QStringLiteral("top-down.bmp"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(topDownBitmap());
  file.close();
  const auto decoded = decodeImageUpright(path);
  ASSERT_TRUE(decoded.has_value());
  const QImage capped = decodeImageFileCapped(path);
  for (const QImage& image : {*decoded, capped}) {
    ASSERT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(image.pixel(2, 0) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(image.pixel(0, 1) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(image.pixel(2, 1) & 0xFFFFFF, 0x000000u);
  }
}

// WebP sizes come from the file's own header (lossy, lossless, and the extended header of a
// picture with alpha) and agree with webpinfo's; the picture is read at that size.
TEST_F(UprightDecode, WebPSizesAreReadFromTheHeaderAsWebpinfoReadsThem) {
  KELVANE_REQUIRE_TOOLS("cwebp", "webpinfo");
  QImage picture = pattern(301, 199).convertToFormat(QImage::Format_ARGB32);
  picture.setPixel(0, 0, qRgba(0, 0, 0, 0));
  ASSERT_TRUE(picture.save(at("alpha.png")));
  ASSERT_TRUE(pattern(301, 199).save(at("opaque.png")));
  struct Case {
    const char* name;
    QStringList arguments;
    const char* chunk;
  };
  for (const Case& c : {Case{"lossy.webp", {"-q", "80", at("opaque.png")}, "VP8 "},
                        Case{"lossless.webp", {"-lossless", at("opaque.png")}, "VP8L"},
                        Case{"alpha.webp", {"-q", "80", at("alpha.png")}, "VP8X"}}) {
    SCOPED_TRACE(c.name);
    run("cwebp", QStringList{"-quiet"} + c.arguments + QStringList{"-o", at(c.name)});
    QFile file(at(c.name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_EQ(file.read(16).mid(12), QByteArray(c.chunk));
    QProcess webpinfo;
    webpinfo.start("webpinfo", {at(c.name)});
    ASSERT_TRUE(webpinfo.waitForFinished(30000));
    const QString info = QString::fromUtf8(webpinfo.readAllStandardOutput());
    const QRegularExpressionMatch width = QRegularExpression("Width: (\\d+)").match(info);
    const QRegularExpressionMatch height = QRegularExpression("Height: (\\d+)").match(info);
    ASSERT_TRUE(width.hasMatch() && height.hasMatch()) << info.toStdString();
    QImageReader reader(at(c.name));
    EXPECT_EQ(storedSize(reader), QSize(width.captured(1).toInt(), height.captured(1).toInt()));
    const auto decoded = decodeImageUpright(at(c.name));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->size(), QSize(301, 199));
  }
}

}  // namespace
}  // namespace kelvane
