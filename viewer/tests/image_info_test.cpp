// Image information from property maps, the formatters and the histogram.
#include <QPainter>
#include <QTemporaryDir>

#include <clocale>
#include <cstdio>
#include <numeric>

#include "image_info.h"
#include "l10n.h"
#include "viewer_testing.h"

namespace kelvane {
namespace {

namespace P = imageprop;

// Checks how KVViewerImageInfo turns property maps into display rows, how the formatters write
// numbers, and how KVHistogram counts pixels. Maps and pictures are built in memory, so no image
// file is involved. The maps are nested: size, depth and colour facts sit at the top, while
// camera, TIFF and GPS facts sit in maps of their own, which withExif puts together. Expected
// labels come from the same localized table as the real ones. The formatter checks are shared and
// run twice, the second time under a German C locale.
QString k(const char* name) { return QString::fromLatin1(name); }
QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// An empty part is left out instead of being inserted as an empty map, so a case without camera
// facts has no such key at all. The order is exif, tiff, gps; a GPS case passes {} for the first
// two.
QVariantMap withExif(const QVariantMap& exif, const QVariantMap& tiff = {}, const QVariantMap& gps = {}) {
  QVariantMap properties;
  if (!exif.isEmpty()) properties.insert(k(P::exif), exif);
  if (!tiff.isEmpty()) properties.insert(k(P::tiff), tiff);
  if (!gps.isEmpty()) properties.insert(k(P::gps), gps);
  return properties;
}

TEST(ViewerInfo, TopLevelFactsMissingAgainstMistyped) {
  // Missing and mistyped alike fall back to the defaults.
  const KVViewerImageInfo empty = KVViewerImageInfo::fromProperties({});
  // QVariant would convert several of these by itself: toInt() turns the text "4032" into 4032,
  // and toBool() makes "yes" true. Expecting the defaults below therefore pins down that the
  // stored type is checked and nothing is converted.
  const KVViewerImageInfo mistyped = KVViewerImageInfo::fromProperties({{k(P::pixelWidth), "4032"},
                                                                        {k(P::hasAlpha), "yes"},
                                                                        {k(P::depth), 8.5},
                                                                        {k(P::colorModel), 3},
                                                                        {k(P::exif), "not a map"}});
  for (const KVViewerImageInfo& info : {empty, mistyped}) {
    EXPECT_EQ(info.pixelWidth, 0);
    EXPECT_FALSE(info.hasAlpha);
    EXPECT_FALSE(info.bitDepth);
    EXPECT_FALSE(info.colorModel);
    EXPECT_TRUE(info.exif.isEmpty());
    // Dimensions and alpha only.
    ASSERT_EQ(info.basicEntries().size(), 2);
    EXPECT_EQ(info.basicEntries()[0].value, QStringLiteral("0 \u00D7 0"));
  }
  const KVViewerImageInfo full = KVViewerImageInfo::fromProperties({{k(P::pixelWidth), 4032},
                                                                    {k(P::pixelHeight), 3024},
                                                                    {k(P::hasAlpha), true},
                                                                    {k(P::depth), 16},
                                                                    {k(P::colorModel), "RGB"},
                                                                    {k(P::profileName), "Display P3"}});
  const QList<KVInfoEntry> rows = full.basicEntries();
  // Depth and colour model add the two rows that the empty case lacks. The profile name makes no
  // row here; it is kept in colorSpaceName.
  ASSERT_EQ(rows.size(), 4);
  EXPECT_EQ(rows[0], (KVInfoEntry{text("desktop.viewer.info.dimensions"), QStringLiteral("4032 \u00D7 3024")}));
  EXPECT_EQ(rows[1].value, l10n::localizedString("desktop.viewer.info.bitsPerChannel", {"16"}));
  EXPECT_TRUE(rows[1].value.contains("16"));
  EXPECT_EQ(rows[2].value, text("desktop.viewer.info.alphaYes"));
  EXPECT_EQ(rows[3].value, QStringLiteral("RGB"));
  EXPECT_EQ(full.colorSpaceName, QStringLiteral("Display P3"));
}

TEST(ViewerInfo, ExifRows) {
  struct Case {
    const char* what;
    QVariantMap properties;
    // An empty list means that the properties must make no row at all.
    QStringList values;  // of the rows made, in order
  };
  // Exposure below one second is written as a fraction: 1 / 0.004 = 250 gives "1/250 s", while 1.0
  // gives "1.0 s". ISO is read from a list whose first item is a number, so a bare 200 or a list
  // led by "x" makes no row. Make and model are joined even when the model repeats the make.
  // Without a GPS reference the sign picks the letter: latitude -10.0 becomes 10.0000 with S.
  const Case cases[] = {
      {"everything",
       withExif({{k(P::exifDateTimeOriginal), "2024:05:01 10:00:00"},
                 {k(P::exifLensModel), "RF 50mm"},
                 {k(P::exifFocalLength), 50.0},
                 {k(P::exifFNumber), 2.8},
                 {k(P::exifExposureTime), 0.004},
                 {k(P::exifISOSpeedRatings), QVariantList{200}}},
                {{k(P::tiffMake), "Canon"}, {k(P::tiffModel), "EOS R"}},
                {{k(P::gpsLatitude), 48.8584},
                 {k(P::gpsLatitudeRef), "N"},
                 {k(P::gpsLongitude), 2.2945},
                 {k(P::gpsLongitudeRef), "E"}}),
       {"2024:05:01 10:00:00", "Canon EOS R", "RF 50mm", "50 mm", "f/2.8", "1/250 s", "ISO 200",
        "48.8584\u00B0N, 2.2945\u00B0E"}},
      // A blank original date hides the row, and the TIFF date is not asked.
      {"blank date",
       withExif({{k(P::exifDateTimeOriginal), " \t "}}, {{k(P::tiffDateTime), "2020:01:01 00:00:00"}}),
       {}},
      {"tiff date when the original is missing",
       withExif({}, {{k(P::tiffDateTime), "2020:01:01 00:00:00"}}),
       {"2020:01:01 00:00:00"}},
      {"make alone", withExif({}, {{k(P::tiffMake), "Canon"}}), {"Canon"}},
      {"model repeats the make",
       withExif({}, {{k(P::tiffMake), "Canon"}, {k(P::tiffModel), "Canon EOS"}}),
       {"Canon Canon EOS"}},
      {"ISO scalar", withExif({{k(P::exifISOSpeedRatings), 200}}), {}},
      {"ISO list led by text", withExif({{k(P::exifISOSpeedRatings), QVariantList{"x", 200}}}), {}},
      {"ISO empty list", withExif({{k(P::exifISOSpeedRatings), QVariantList{}}}), {}},
      {"zero exposure", withExif({{k(P::exifExposureTime), 0.0}}), {}},
      {"exposure as text", withExif({{k(P::exifExposureTime), "1/250"}}), {}},
      {"one second", withExif({{k(P::exifExposureTime), 1.0}}), {"1.0 s"}},
      {"a third", withExif({{k(P::exifExposureTime), 1.0 / 3}}), {"1/3 s"}},
      {"GPS without refs",
       withExif({}, {}, {{k(P::gpsLatitude), 10}, {k(P::gpsLongitude), 20}}),
       {"10.0000\u00B0N, 20.0000\u00B0E"}},
      {"GPS south without ref",
       withExif({}, {}, {{k(P::gpsLatitude), -10.0}, {k(P::gpsLongitude), -20.5}}),
       {"10.0000\u00B0S, 20.5000\u00B0W"}},
      {"GPS without longitude", withExif({}, {}, {{k(P::gpsLatitude), 10}}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const KVViewerImageInfo info = KVViewerImageInfo::fromProperties(c.properties);
    QStringList values;
    for (const KVInfoEntry& row : info.exif) values.push_back(row.value);
    // Comparing whole lists also catches an extra row or a wrong order, not just a wrong value.
    EXPECT_EQ(values, c.values);
  }
  // Labels are the table's texts, in the fixed order.
  const KVViewerImageInfo info = KVViewerImageInfo::fromProperties(cases[0].properties);
  // Twelve properties make eight rows: make and model share one, and the four GPS values share
  // another.
  ASSERT_EQ(info.exif.size(), 8);
  EXPECT_EQ(info.exif[0].label, text("desktop.viewer.info.dateTaken"));
  EXPECT_EQ(info.exif[7].label, text("desktop.viewer.info.gps"));
}

TEST(ViewerInfo, AdmissionTrimsSpacesNotLineBreaks) {
  QList<KVInfoEntry> rows;
  // Of the five entries two are kept. No value, a null string, and a mix of space, tab, no-break
  // space and ideographic space all count as blank, but a line break counts as text.
  appendInfoEntry("a", std::nullopt, rows);
  appendInfoEntry("b", QString(), rows);
  appendInfoEntry("c", QStringLiteral(" \t\u00A0\u3000"), rows);
  appendInfoEntry("d", QStringLiteral("\n"), rows);
  appendInfoEntry("e", QStringLiteral(" x "), rows);
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].label, "d");
  // Trimming serves the blank check alone; the value is stored with its spaces.
  EXPECT_EQ(rows[1], (KVInfoEntry{"e", " x "}));
}

void expectFormatters() {
  // Below one second the reciprocal is rounded: 1 / 0.8 = 1.25 gives "1/1 s". For 1e-12 it would
  // be 1e12, which is held at 4294967295, the largest unsigned 32-bit number.
  const std::pair<double, const char*> exposures[] = {
      {0.8, "1/1 s"}, {0.004, "1/250 s"}, {2.0, "2.0 s"}, {2.5, "2.5 s"}, {1e-12, "1/4294967295 s"}};
  for (const auto& [seconds, expected] : exposures) EXPECT_EQ(formatExposureTime(seconds), expected) << seconds;
  // Seconds are rounded before they are split into fields, so 59.5 becomes 60 and reads "1:00",
  // never "0:60", while 3599.4 goes down to 3599 and stays "59:59". The hour field appears from
  // 3600 on: 3723 = 3600 + 2 × 60 + 3. Negative input reads as zero, and huge input stops at
  // 1000000 hours.
  const std::pair<double, const char*> durations[] = {
      {5, "0:05"},       {754, "12:34"},        {59.5, "1:00"}, {3599.4, "59:59"},       {3600, "1:00:00"},
      {3723, "1:02:03"}, {360000, "100:00:00"}, {-5, "0:00"},   {1e300, "1000000:00:00"}};
  for (const auto& [seconds, expected] : durations) EXPECT_EQ(formatViewerDuration(seconds), expected) << seconds;
  EXPECT_EQ(formatGPSPosition({{"Latitude", 48.8584}, {"LatitudeRef", "N"}, {"Longitude", 2.2945}}),
            QStringLiteral("48.8584\u00B0N, 2.2945\u00B0E"));
  // value(0) gives a default entry when the list is empty, so a missing row shows up as a mismatch
  // and not as an access out of range.
  EXPECT_EQ(KVViewerImageInfo::fromProperties(withExif({{k(P::exifFNumber), 2.8}})).exif.value(0).value, "f/2.8");
}

TEST(ViewerInfo, Formatters) { expectFormatters(); }

// The application object switches the C library to the user's locale; numbers must still read
// with a point.
TEST(ViewerInfo, FormattersIgnoreAGermanLocale) {
  KELVANE_REQUIRE_TOOLS("localedef");
  ASSERT_TRUE(QGuiApplication::instance());
  QTemporaryDir locales;
  ASSERT_TRUE(locales.isValid());
  // The locale is compiled into the temporary directory, so the test does not need it among the
  // system's installed locales.
  viewer::testing::run("localedef", {"-i", "de_DE", "-f", "UTF-8", locales.path() + "/de_DE.UTF-8"});
  const QByteArray oldPath = qgetenv("LOCPATH");
  // glibc looks for compiled locales in LOCPATH when setlocale is called, so this has to come
  // first.
  qputenv("LOCPATH", locales.path().toLocal8Bit());
  ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8"));
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 2.5);
  EXPECT_STREQ(probe, "2,5");  // the locale is really in force
  expectFormatters();
  // The C locale belongs to the whole process, so it is put back before other tests format
  // numbers.
  std::setlocale(LC_ALL, "C");
  qputenv("LOCPATH", oldPath);
}

TEST(ViewerInfo, HistogramCopySizes) {
  struct Case {
    QSize image;
    // The number of pixels in the reduced copy, which is what the histogram counts.
    qint64 counted;
  };
  // The longer side is brought down to 256 and the other follows, cut to a whole number but at
  // least 1: 1000 × 10 gives 256 × 2 (from 2.56), and 2000 × 1 gives 256 × 1. A picture already
  // within 256, such as 100 × 50, is not enlarged.
  const Case cases[] = {{{1000, 10}, 256 * 2}, {{100, 50}, 100 * 50}, {{2000, 1}, 256 * 1}, {{1, 1}, 1}};
  for (const Case& c : cases) {
    QImage image(c.image, QImage::Format_RGB32);
    image.fill(qRgb(10, 20, 30));
    const auto histogram = KVHistogram::compute(image, 256);
    ASSERT_TRUE(histogram);
    for (const auto* list : {&histogram->r, &histogram->g, &histogram->b})
      EXPECT_EQ(std::accumulate(list->begin(), list->end(), qint64{0}), c.counted) << c.image.width();
    // With one flat colour, scaling cannot create new values, so a single bin per channel holds
    // the full count.
    EXPECT_EQ(histogram->r[10], c.counted);
    EXPECT_EQ(histogram->g[20], c.counted);
    EXPECT_EQ(histogram->b[30], c.counted);
  }
  EXPECT_FALSE(KVHistogram::compute(QImage(), 256));
  EXPECT_TRUE(KVHistogram{}.isEmpty());
}

TEST(ViewerInfo, TransparentPixelsCountInBinZero) {
  QImage image(40, 20, QImage::Format_ARGB32);
  // White with zero alpha tells the two readings apart: ignoring alpha would put these pixels in
  // bin 255.
  image.fill(qRgba(255, 255, 255, 0));
  // Half of it white at half opacity: premultiplied, it counts as mid grey.
  for (int y = 0; y < 20; ++y)
    for (int x = 20; x < 40; ++x) image.setPixel(x, y, qRgba(255, 255, 255, 128));
  const auto histogram = KVHistogram::compute(image, 256);
  ASSERT_TRUE(histogram);
  // The picture has 800 pixels. The left 400 premultiply to 0; the right 400 give 255 × 128 / 255
  // = 128.
  EXPECT_EQ(histogram->r[0], 400);
  EXPECT_EQ(histogram->g[0], 400);
  EXPECT_EQ(histogram->b[0], 400);
  EXPECT_EQ(histogram->r[128], 400);
  EXPECT_FALSE(histogram->isEmpty());
}

}  // namespace
}  // namespace kelvane
