// The annotation values: equality, the keep rule, stored watermark and beautify settings, and the
// colour functions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "anno_color.h"
#include "anno_model.h"
#include "desktop_testing.h"
#include "l10n.h"

namespace kelvane {
namespace {

// Fixture for the tests that read and write stored preferences. GoogleTest builds a new object for
// each test and runs SetUp first, so the watermark, beautify and custom colour keys are absent
// when a test body starts. Tests that touch no stored value use plain TEST instead.
class AnnoModelPrefs : public ::testing::Test {
 protected:
  void SetUp() override {
    test::programHome();
    // The first expectations of WatermarkLoadRules and CustomColor describe what loads when
    // nothing is stored, so a value left under one of these keys would fail them.
    prefs_.remove(kWatermarkPreferenceKey);
    prefs_.remove(kBeautifyPreferenceKey);
    prefs_.remove(kCustomColorPreferenceKey);
  }
  Preferences prefs_ = Preferences::standard();
};

TEST(AnnoModelTool, RawValuesAreExact) {
  // The round trip alone would also pass if both directions shared a wrong name, so the next line
  // pins one literal spelling.
  for (KVAnnoTool tool : kAllAnnoTools) EXPECT_EQ(annoToolFromRawValue(annoToolRawValue(tool)), tool);
  EXPECT_EQ(annoToolFromRawValue(QStringLiteral("highlight")), KVAnnoTool::highlight);
  // Matching is case-sensitive, and an unknown or null name gives no tool rather than a default
  // one.
  EXPECT_EQ(annoToolFromRawValue(QStringLiteral("Highlight")), std::nullopt);
  EXPECT_EQ(annoToolFromRawValue(QString()), std::nullopt);
  EXPECT_EQ(styleKindForTool(KVAnnoTool::pen), KVStyleKind::shape);
  EXPECT_EQ(styleKindForTool(KVAnnoTool::mosaic), KVStyleKind::mosaic);
}

TEST(AnnoModelItem, EqualityIsExactOverEveryField) {
  KVAnnoItem a;
  a.tool = KVAnnoTool::number;
  a.rect = QRectF(1, 2, 3, 4);
  a.points = {QPointF(1, 1)};
  // Each later step changes one field of b and then resets it with b = a, so a reported difference
  // can only come from that field. Leaving out a reset would let an earlier change hide a field
  // that is not compared.
  KVAnnoItem b = a;
  EXPECT_EQ(a, b);

  // Qt's own comparisons would call these equal.
  b.lineWidth = 1e-13;
  EXPECT_NE(a, b);
  b = a;
  // A height of 4 + 1e-12 lies within the relative tolerance of about 1e-12 that QRectF's own ==
  // allows, so this passes only if the sides are compared exactly.
  b.rect = QRectF(1, 2, 3, 4 + 1e-12);
  EXPECT_NE(a, b);
  b = a;
  b.points = {QPointF(1, 1 + 1e-13)};
  EXPECT_NE(a, b);
  // A nil note offset differs from (0, 0).
  b = a;
  b.noteOffset = QPointF(0, 0);
  EXPECT_NE(a, b);
  // Giving a the same offset shows that the inequality above came from set against unset, not from
  // the value.
  a.noteOffset = QPointF(0, 0);
  EXPECT_EQ(a, b);
  // A rectangle compares standardised.
  b.rect = QRectF(4, 6, -3, -4);
  // (4, 6) with size (-3, -4) spans x 1 to 4 and y 2 to 6, which is the (1, 2, 3, 4) of a.
  EXPECT_EQ(a, b);
  // NaN equals nothing, not even the same item.
  b.mosaicBlock = std::numeric_limits<double>::quiet_NaN();
  // A shortcut that called an item equal to itself by address would break this.
  EXPECT_NE(b, b);
  b = a;
  // The id counts as well: a copy given a new id is a different item even when it would draw the
  // same.
  b.id = QUuid::createUuid();
  EXPECT_NE(a, b);
}

TEST(AnnoModelItem, KeepRule) {
  struct Case {
    const char* name;
    KVAnnoItem item;
    bool kept;
  };
  // Each row fills in only the fields its tool is judged by and leaves the rest at their defaults.
  // The arrow rows set just the end, so their lengths of 6 and 5.9 count from the default start.
  const auto make = [](KVAnnoTool tool, auto&& fill) {
    KVAnnoItem item;
    item.tool = tool;
    fill(item);
    return item;
  };
  // Box sizes count by absolute value and both sides must reach the limit: 4 x -4 is kept, 3.9 x
  // 10 and 5 x 3 are not. A mosaic may be a box or a stroke, and a single point is enough for its
  // stroke, while a pen needs two.
  const Case cases[] = {
      {"rect 4 x -4", make(KVAnnoTool::rect, [](KVAnnoItem& i) { i.rect = QRectF(10, 10, 4, -4); }), true},
      {"ellipse 3.9 x 10", make(KVAnnoTool::ellipse, [](KVAnnoItem& i) { i.rect = QRectF(0, 0, 3.9, 10); }), false},
      {"highlight -5 x 5", make(KVAnnoTool::highlight, [](KVAnnoItem& i) { i.rect = QRectF(0, 0, -5, 5); }), true},
      {"arrow of 6", make(KVAnnoTool::arrow, [](KVAnnoItem& i) { i.end = QPointF(6, 0); }), true},
      {"arrow of 5.9", make(KVAnnoTool::arrow, [](KVAnnoItem& i) { i.end = QPointF(0, 5.9); }), false},
      {"pen of one point", make(KVAnnoTool::pen, [](KVAnnoItem& i) { i.points = {QPointF(1, 1)}; }), false},
      {"pen of two",
       make(KVAnnoTool::pen,
            [](KVAnnoItem& i) {
              // Both points are the same, so the stroke has no length and is still kept: the rule
              // counts points, not distance.
              i.points = {QPointF(1, 1), QPointF(1, 1)};
            }),
       true},
      {"blank text", make(KVAnnoTool::text, [](KVAnnoItem& i) { i.text = QStringLiteral(" \n\t \r\n "); }), false},
      {"text", make(KVAnnoTool::text, [](KVAnnoItem& i) { i.text = QStringLiteral(" a "); }), true},
      {"number", make(KVAnnoTool::number, [](KVAnnoItem&) {}), true},
      {"mosaic rect 5 x 5", make(KVAnnoTool::mosaic, [](KVAnnoItem& i) { i.rect = QRectF(0, 0, 5, 5); }), true},
      {"mosaic rect 5 x 3", make(KVAnnoTool::mosaic, [](KVAnnoItem& i) { i.rect = QRectF(0, 0, 5, 3); }), false},
      {"mosaic stroke", make(KVAnnoTool::mosaic, [](KVAnnoItem& i) { i.points = {QPointF(3, 3)}; }), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.item.isMeaningful(), c.kept) << c.name;
}

TEST_F(AnnoModelPrefs, WatermarkLoadRules) {
  const QString defaultText = l10n::localizedString(QStringLiteral("desktop.screenshot.watermark.defaultText"));
  // Without this check a missing key could go unnoticed, because the expected text comes from the
  // same lookup.
  ASSERT_TRUE(l10n::hasKey(QStringLiteral("desktop.screenshot.watermark.defaultText")));
  const KVWatermark defaults{defaultText, QStringLiteral("#8A94A6"), 0.2, 1};
  EXPECT_EQ(KVWatermark::load(prefs_), defaults);

  struct Case {
    const char* stored;
    KVWatermark expected;
  };
  // Values of the right type are repaired one by one: opacity 0.9 comes down to 0.6, 0.01 goes up
  // to 0.05, and blank text becomes the default text while the colour stays. The size index 7 is
  // kept as stored, and " x " keeps its spaces. A structural error discards the whole object, so
  // "Mine" is lost along with the bad field.
  const Case cases[] = {
      {R"({"text":"Mine","colorHex":"#FFFFFF","opacity":0.9,"sizeIndex":2})",
       {QStringLiteral("Mine"), QStringLiteral("#FFFFFF"), 0.6, 2}},
      {R"({"text":" x ","colorHex":"#2767D6","opacity":0.01,"sizeIndex":0})",
       {QStringLiteral(" x "), QStringLiteral("#2767D6"), 0.05, 0}},
      {R"({"text":"   ","colorHex":"#2767D6","opacity":0.3,"sizeIndex":7})",
       {defaultText, QStringLiteral("#2767D6"), 0.3, 7}},
      // A missing key, a wrong type, a fraction where a whole number belongs, or no JSON at all.
      {R"({"text":"Mine","colorHex":"#FFFFFF","opacity":0.3})", defaults},
      {R"({"text":"Mine","colorHex":"#FFFFFF","opacity":"0.3","sizeIndex":1})", defaults},
      {R"({"text":"Mine","colorHex":"#FFFFFF","opacity":0.3,"sizeIndex":1.5})", defaults},
      {"not json", defaults},
  };
  for (const Case& c : cases) {
    prefs_.setString(kWatermarkPreferenceKey, QString::fromUtf8(c.stored));
    EXPECT_EQ(KVWatermark::load(prefs_), c.expected) << c.stored;
  }
}

TEST_F(AnnoModelPrefs, StoredJsonIsCompactInFieldOrder) {
  KVWatermark{QStringLiteral("第 \"1\", a\\b"), QStringLiteral("#27C28A"), 0.35, 2}.save(prefs_);
  EXPECT_EQ(prefs_.string(kWatermarkPreferenceKey)->toUtf8(),
            QByteArray(R"({"text":"第 \"1\", a\\b","colorHex":"#27C28A","opacity":0.35,"sizeIndex":2})"));
  EXPECT_EQ(KVWatermark::load(prefs_).text, QStringLiteral("第 \"1\", a\\b"));

  // Whole numbers are written without a decimal part, 12 and not 12.0, although the fields also
  // take fractions such as 0.5.
  KVBeautify{12, 20, 30}.save(prefs_);
  EXPECT_EQ(prefs_.string(kBeautifyPreferenceKey)->toUtf8(), QByteArray(R"({"radius":12,"shadow":20,"padding":30})"));
  // Padding is not restored.
  EXPECT_EQ(KVBeautify::load(prefs_), (KVBeautify{12, 20, 0}));
  KVBeautify{0.5, 1.25, 0}.save(prefs_);
  EXPECT_EQ(prefs_.string(kBeautifyPreferenceKey)->toUtf8(), QByteArray(R"({"radius":0.5,"shadow":1.25,"padding":0})"));

  // JSON cannot hold a non-finite number: nothing is stored.
  KVBeautify{std::numeric_limits<double>::infinity(), 1, 1}.save(prefs_);
  // The refused save leaves the earlier value in place, so this result depends on the {0.5, 1.25,
  // 0} saved just before.
  EXPECT_EQ(KVBeautify::load(prefs_), (KVBeautify{0.5, 1.25, 0}));
  // Padding must be present even though its value is not restored: without it the radius and
  // shadow are dropped too.
  prefs_.setString(kBeautifyPreferenceKey, QStringLiteral(R"({"radius":3,"shadow":4})"));
  EXPECT_EQ(KVBeautify::load(prefs_), KVBeautify{});
}

TEST_F(AnnoModelPrefs, CustomColor) {
  EXPECT_EQ(loadCustomColor(prefs_), std::nullopt);
  prefs_.setString(kCustomColorPreferenceKey, QStringLiteral("  ##ab12cd# "));
  EXPECT_EQ(loadCustomColor(prefs_), QStringLiteral("#AB12CD"));
  // A stored value that does not normalise counts as no custom colour.
  prefs_.setString(kCustomColorPreferenceKey, QStringLiteral("#abc"));
  EXPECT_EQ(loadCustomColor(prefs_), std::nullopt);
}

TEST(AnnoModelColor, NormalizeHex) {
  // Blanks and # signs are stripped at the ends only, then exactly six hex digits must remain.
  // "#1B#532" leaves the six characters 1B#532 and fails on the inner #. Short forms such as #FFF
  // are not expanded.
  const std::pair<const char*, std::optional<QString>> cases[] = {
      {"#1b2532", QStringLiteral("#1B2532")},
      {"1B2532", QStringLiteral("#1B2532")},
      {" ###1b2532## \n", QStringLiteral("#1B2532")},
      {"#1B253", std::nullopt},
      {"#FFF", std::nullopt},
      {"#1B25G2", std::nullopt},
      {"#1B#532", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalizeHex(QString::fromUtf8(input)), expected) << input;
}

TEST(AnnoModelColor, HsbConversions) {
  EXPECT_EQ(hsbToHex(0, 1, 1), QStringLiteral("#FF0000"));
  EXPECT_EQ(hsbToHex(1.0, 1, 1), QStringLiteral("#FF0000"));
  EXPECT_EQ(hsbToHex(0.2, 0, 0.5), QStringLiteral("#808080"));  // 127.5 rounds up
  EXPECT_EQ(hsbToHex(-0.5, 1, 1), QStringLiteral("#00FFFF"));
  EXPECT_EQ(hsbToHex(0.5, 2, 1.5), QStringLiteral("#00FFFF"));  // channels capped at 1, below 0 is 0
  EXPECT_EQ(hsbToHex(std::numeric_limits<double>::quiet_NaN(), 1, 1), QStringLiteral("#FF0000"));
  // In the usual six-sector formula hue 0.3 gives 1.8, so green carries the brightness of 1, and
  // the infinite saturation drives red and blue to minus infinity, which becomes 0.
  EXPECT_EQ(hsbToHex(0.3, std::numeric_limits<double>::infinity(), 1), QStringLiteral("#00FF00"));

  const auto gray = hexToHSB(QStringLiteral("#808080"));
  ASSERT_TRUE(gray);
  EXPECT_EQ(gray->hue, 0);
  EXPECT_EQ(gray->saturation, 0);
  EXPECT_DOUBLE_EQ(gray->brightness, 128 / 255.0);
  EXPECT_EQ(hexToHSB(QStringLiteral("#12345")), std::nullopt);
  // Magenta: red is the largest (tied with blue), (g - b) / d is -1, so the hue wraps to 5/6.
  EXPECT_DOUBLE_EQ(hexToHSB(QStringLiteral("#FF00FF"))->hue, 5.0 / 6.0);

  // Every palette colour and a spread of others survive the round trip.
  QStringList colors{QStringLiteral("#000000"), QStringLiteral("#FFFFFF"), QStringLiteral("#8A94A6")};
  for (const QString& c : annotationPalette()) colors << c;
  // The step changes all three channels and gives 17 colours, from #000000 to #F13570. The zero
  // padding and upper case match the form hsbToHex returns, since the comparison below is on
  // strings.
  for (int v = 0; v < 0x1000000; v += 0x0F1357)
    colors << QStringLiteral("#%1").arg(v, 6, 16, QLatin1Char('0')).toUpper();
  for (const QString& c : colors) {
    const auto hsb = hexToHSB(c);
    ASSERT_TRUE(hsb) << c.toStdString();
    // One unit of rounding error in one channel is enough to fail.
    EXPECT_EQ(hsbToHex(hsb->hue, hsb->saturation, hsb->brightness), c);
  }
}

TEST(AnnoModelColor, DrawingColors) {
  struct Case {
    const char* hex;
    QRgb rgb;
  };
  // Unlike normalizeHex, the drawing parser always gives a colour. It reads hex digits up to the
  // first other character, so "#FFG" is 0x0000FF and text that starts with none is black. Of eight
  // digits the last six count, and a 0x prefix is accepted.
  const Case cases[] = {
      {"#F1483C", qRgb(0xF1, 0x48, 0x3C)},
      {"##f1483c#", qRgb(0xF1, 0x48, 0x3C)},
      {"  1B2532", qRgb(0x1B, 0x25, 0x32)},
      {"no digits", qRgb(0, 0, 0)},
      {"", qRgb(0, 0, 0)},
      {"#12F1483C", qRgb(0xF1, 0x48, 0x3C)},
      {"#FFG", qRgb(0, 0, 0xFF)},
      {"0x00ff00", qRgb(0, 0xFF, 0)},
  };
  for (const Case& c : cases) {
    const QColor color = cgColorFromHex(QString::fromUtf8(c.hex), 1);
    // qRgb sets alpha to 255, so this also checks that opacity 1 gives an opaque colour.
    EXPECT_EQ(color.rgba(), c.rgb) << c.hex;
    EXPECT_EQ(color.spec(), QColor::Rgb);
  }
  EXPECT_NEAR(cgColorFromHex(QStringLiteral("#FFFFFF"), 0.25).alphaF(), 0.25, 1e-4);
  EXPECT_TRUE(isLightColor(QStringLiteral("#FFFFFF")));
  EXPECT_FALSE(isLightColor(QStringLiteral("#F1483C")));
  EXPECT_TRUE(isLightColor(QStringLiteral("#FDB022")));
  // Text without a leading hex digit is judged like the black it would be drawn in.
  EXPECT_FALSE(isLightColor(QStringLiteral("junk")));
  EXPECT_EQ(watermarkPalette()[0], QStringLiteral("#8A94A6"));
  EXPECT_EQ(watermarkPalette()[1], annotationPalette()[0]);
  EXPECT_EQ(watermarkPalette()[6], QStringLiteral("#FFFFFF"));
}

}  // namespace
}  // namespace kelvane
