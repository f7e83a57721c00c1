// Our property reader on fixtures written by exiftool, checked against exiftool's own reading and
// ImageMagick's profile names.
#include <QColorSpace>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>

#include "image_info.h"
#include "image_properties.h"
#include "viewer_testing.h"

namespace kelvane {
namespace {

using viewer::testing::run;

namespace P = imageprop;

// Compares the property reader with outside tools on small pictures written to a temporary
// directory. Each test makes its files with Qt, exiftool or ImageMagick, reads them through
// readImageProperties or KVViewerImageInfo::load, and checks the result mostly against what
// exiftool or identify says about the same file. The raw property map is nested, so sub() fetches
// a value from an inner map; a missing map or name gives an invalid QVariant, which then compares
// as empty or zero.
QVariant sub(const QVariantMap& properties, const char* dictionary, const char* name) {
  return properties.value(QString::fromLatin1(dictionary)).toMap().value(QString::fromLatin1(name));
}

// GoogleTest builds a new fixture for each test, so each one works in its own directory, which
// QTemporaryDir removes at the end. File names need to be unique within one test only.
class ViewerInfoReader : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString at(const QString& name) const { return dir_.path() + QLatin1Char('/') + name; }

  // A JPEG with the camera facts of a typical photo.
  QString photo() {
    const QString path = at("photo.jpg");
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this function
    // returns a QString.
    EXPECT_TRUE(viewer::testing::halves(60, 40).save(path, "JPEG"));
    // The "#" after Orientation makes exiftool take 6 as the raw number instead of a description.
    // Exif keeps GPS degrees unsigned with the hemisphere in a separate tag, so the western
    // longitude is written as 2.2945 with W.
    run("exiftool", {"-q", "-overwrite_original", "-DateTimeOriginal=2024:05:01 10:20:30", "-Make=Canon",
                     "-Model=Canon EOS R5", "-LensModel=RF50mm F1.8 STM", "-FocalLength=50", "-FNumber=2.8",
                     "-ExposureTime=1/250", "-ISO=200", "-GPSLatitude=48.8584", "-GPSLatitudeRef=N",
                     "-GPSLongitude=2.2945", "-GPSLongitudeRef=W", "-Orientation#=6", path});
    return path;
  }

  QTemporaryDir dir_;
};

TEST_F(ViewerInfoReader, CameraFactsMatchExiftool) {
  KELVANE_REQUIRE_TOOLS("exiftool");
  const QString path = photo();
  const auto properties = readImageProperties(path);
  ASSERT_TRUE(properties);
  // With -n the values are plain numbers, and -G1 puts the group before each name, hence keys such
  // as "IFD0:Make". The JSON is an array with one object per file.
  const QJsonObject truth =
      QJsonDocument::fromJson(run("exiftool", {"-n", "-j", "-G1", path})).array().at(0).toObject();

  EXPECT_EQ(properties->value(P::pixelWidth).toInt(), truth["File:ImageWidth"].toInt());
  EXPECT_EQ(properties->value(P::pixelHeight).toInt(), truth["File:ImageHeight"].toInt());
  EXPECT_EQ(properties->value(P::orientation).toInt(), truth["IFD0:Orientation"].toInt());
  EXPECT_EQ(sub(*properties, P::exif, P::exifDateTimeOriginal).toString(),
            truth["ExifIFD:DateTimeOriginal"].toString());
  EXPECT_EQ(sub(*properties, P::tiff, P::tiffMake).toString(), truth["IFD0:Make"].toString());
  EXPECT_EQ(sub(*properties, P::tiff, P::tiffModel).toString(), truth["IFD0:Model"].toString());
  EXPECT_EQ(sub(*properties, P::exif, P::exifLensModel).toString(), truth["ExifIFD:LensModel"].toString());
  EXPECT_DOUBLE_EQ(sub(*properties, P::exif, P::exifFocalLength).toDouble(), truth["ExifIFD:FocalLength"].toDouble());
  EXPECT_DOUBLE_EQ(sub(*properties, P::exif, P::exifFNumber).toDouble(), truth["ExifIFD:FNumber"].toDouble());
  EXPECT_DOUBLE_EQ(sub(*properties, P::exif, P::exifExposureTime).toDouble(), truth["ExifIFD:ExposureTime"].toDouble());
  // ISO is kept as a list, the form that the row maker expects, so its first item is compared.
  EXPECT_EQ(sub(*properties, P::exif, P::exifISOSpeedRatings).toList().value(0).toInt(), truth["ExifIFD:ISO"].toInt());
  // exiftool -n gives signed degrees, as we keep them.
  EXPECT_NEAR(sub(*properties, P::gps, P::gpsLatitude).toDouble(), truth["GPS:GPSLatitude"].toDouble(), 1e-9);
  // West is kept as negative degrees. The expected value is forced negative, so the check holds
  // whichever sign the tool reports.
  EXPECT_NEAR(sub(*properties, P::gps, P::gpsLongitude).toDouble(), -std::abs(truth["GPS:GPSLongitude"].toDouble()),
              1e-9);

  const auto info = KVViewerImageInfo::load(path);
  ASSERT_TRUE(info);
  // The stored size, not the turned one.
  EXPECT_EQ(info->pixelWidth, 60);
  EXPECT_EQ(info->pixelHeight, 40);
  EXPECT_EQ(info->bitDepth, 8);
  EXPECT_EQ(info->colorModel, QStringLiteral("RGB"));
  QStringList values;
  for (const KVInfoEntry& row : info->exif) values.push_back(row.value);
  // Here the stored longitude -2.2945 becomes a positive number with W.
  EXPECT_EQ(values, QStringList({"2024:05:01 10:20:30", "Canon Canon EOS R5", "RF50mm F1.8 STM", "50 mm", "f/2.8",
                                 "1/250 s", "ISO 200", "48.8584\u00B0N, 2.2945\u00B0W"}));
}

// A zero denominator is no value at all, not an infinite exposure.
TEST_F(ViewerInfoReader, ZeroDenominatorGivesNoShutterRow) {
  KELVANE_REQUIRE_TOOLS("exiftool");
  const QString path = at("zero.jpg");
  ASSERT_TRUE(viewer::testing::halves(16, 16).save(path, "JPEG"));
  // Exif stores the exposure as two 32-bit integers, numerator 1 and denominator 250. The steps
  // below find that pair in the file and clear the denominator, giving 1/0. The file keeps its
  // length, so the offsets inside it stay valid.
  run("exiftool", {"-q", "-overwrite_original", "-ExposureTime=1/250", path});
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray bytes = file.readAll();
  file.close();
  // The length is given because the data holds zero bytes; without it the array would end at the
  // first one. Both byte orders are tried, as either is allowed in Exif.
  const QByteArray big("\x00\x00\x00\x01\x00\x00\x00\xFA", 8);
  const QByteArray little("\x01\x00\x00\x00\xFA\x00\x00\x00", 8);
  qsizetype found = bytes.indexOf(big);
  if (found >= 0) {
    // The low byte of the denominator comes last in this order, at offset 7; in the other order it
    // comes first, at offset 4.
    bytes[found + 7] = 0;
  } else {
    found = bytes.indexOf(little);
    ASSERT_GE(found, 0);
    bytes[found + 4] = 0;
  }
  ASSERT_TRUE(viewer::testing::writeBytes(path, bytes));
  const auto info = KVViewerImageInfo::load(path);
  ASSERT_TRUE(info);
  // The exposure was the one camera fact written, so without it no row may be left.
  EXPECT_TRUE(info->exif.isEmpty());
}

TEST_F(ViewerInfoReader, ProfileNamesMatchImageMagick) {
  KELVANE_REQUIRE_TOOLS("identify");
  int checked = 0;
  for (const auto space : {QColorSpace::DisplayP3, QColorSpace::AdobeRgb, QColorSpace::ProPhotoRgb}) {
    for (const char* format : {"png", "jpg"}) {
      QImage image = viewer::testing::halves(8, 8);
      image.setColorSpace(space);
      const QString path = at(QStringLiteral("profile%1.%2").arg(int(space)).arg(format));
      ASSERT_TRUE(image.save(path));
      const QString expected = QString::fromUtf8(run("identify", {"-format", "%[icc:description]", path})).trimmed();
      // An empty answer would make the comparison below meaningless, so it stops the test here.
      ASSERT_FALSE(expected.isEmpty()) << path.toStdString();
      const auto info = KVViewerImageInfo::load(path);
      ASSERT_TRUE(info);
      EXPECT_EQ(info->colorSpaceName, expected) << path.toStdString();
      ++checked;
    }
  }
  // Three colour spaces in two formats make six files.
  EXPECT_EQ(checked, 6);
  // No profile, no name.
  ASSERT_TRUE(viewer::testing::halves(8, 8).save(at("plain.png")));
  EXPECT_FALSE(KVViewerImageInfo::load(at("plain.png"))->colorSpaceName);
}

// Depth and alpha as ImageMagick reads them back; the colour model as written.
TEST_F(ViewerInfoReader, PixelFactsByFormat) {
  KELVANE_REQUIRE_TOOLS("convert", "identify");
  struct Case {
    const char* name;
    QStringList make;  // convert arguments before the output
    const char* model;
  };
  // The colour model is given by hand, since identify is asked for depth and alpha alone. A
  // palette picture, GIF included, is expected to report the model of its colours, RGB.
  const Case cases[] = {
      {"gray16.png", {"-size", "4x4", "gradient:", "-depth", "16", "-define", "png:color-type=0"}, "Gray"},
      {"rgba.png", {"-size", "4x4", "xc:#ff000080"}, "RGB"},
      {"palette.png", {"-size", "4x4", "xc:red", "-type", "Palette", "PNG8:"}, "RGB"},
      {"gray.jpg", {"-size", "4x4", "xc:gray50", "-colorspace", "Gray"}, "Gray"},
      {"cmyk.jpg", {"-size", "4x4", "xc:red", "-colorspace", "CMYK"}, "CMYK"},
      {"clear.gif", {"-size", "4x4", "xc:none"}, "RGB"},
      {"solid.gif", {"-size", "4x4", "xc:red"}, "RGB"},
      {"rgba16.tif", {"-size", "4x4", "xc:#ff000080", "-depth", "16"}, "RGB"},
      {"rgb8.tif", {"-size", "4x4", "xc:red", "-depth", "8"}, "RGB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList arguments = c.make;
    // Only a last argument ending in a colon is joined to this path, giving "PNG8:" followed by
    // the path. In gray16.png "gradient:" stands earlier in the list and stays an input.
    QString output = at(c.name);
    // "PNG8:" is a prefix of the output name.
    if (arguments.last().endsWith(':')) output = arguments.takeLast() + output;
    run("convert", arguments << output);
    // The file is read back under its plain path, without the prefix. The answer is two words,
    // such as "8 False".
    const QStringList truth = QString::fromUtf8(run("identify", {"-format", "%z %A", at(c.name)})).split(' ');
    ASSERT_EQ(truth.size(), 2);
    const auto info = KVViewerImageInfo::load(at(c.name));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->pixelWidth, 4);
    EXPECT_EQ(info->bitDepth, truth[0].toInt());
    EXPECT_EQ(info->colorModel, QString::fromLatin1(c.model));
    // Any word but these two counts as alpha, so the test does not depend on how the tool names
    // the kind of alpha.
    EXPECT_EQ(info->hasAlpha, truth[1] != "False" && truth[1] != "Undefined") << truth[1].toStdString();
  }
}

TEST_F(ViewerInfoReader, NotAnImage) {
  // The name ends in .png but the content is text, so the extension alone must not make it a
  // picture.
  ASSERT_TRUE(viewer::testing::writeBytes(at("text.png"), "just some words, not a picture"));
  // Unreadable content, a missing file and empty data all give no value, which callers can tell
  // from an empty map.
  EXPECT_FALSE(readImageProperties(at("text.png")));
  EXPECT_FALSE(readImageProperties(at("missing.png")));
  EXPECT_FALSE(readImagePropertiesFromData(QByteArray()));
}

}  // namespace
}  // namespace kelvane
