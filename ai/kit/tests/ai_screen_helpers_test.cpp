// The screen helpers: number, time and ratio texts, template symbols, grid columns, the fixed
// colours, the card chrome and the entrance of cards.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLocale>

#include <clocale>

#include "ai_kit_testing.h"
#include "ai_screen_helpers.h"
#include "l10n.h"
#include "symbols.h"

namespace kelvane {
namespace {

using aikit::testing::useScheme;
using test::waitUntil;

TEST(AIScreenHelpers, PointsAreGroupedWithCommasWhateverTheProcessLocale) {
  for (const char* locale : {"C", "zh_CN.UTF-8", "de_DE.UTF-8"}) {
    SCOPED_TRACE(locale);
    std::setlocale(LC_ALL, locale);
    QLocale::setDefault(QLocale(QString::fromLatin1(locale).section('.', 0, 0)));
    EXPECT_EQ(formatPoints(0), "0");
    EXPECT_EQ(formatPoints(1000), "1,000");
    EXPECT_EQ(formatPoints(12345), "12,345");
    EXPECT_EQ(formatPoints(1234567), "1,234,567");
    EXPECT_EQ(formatPoints(-1200), "-1,200");
  }
  std::setlocale(LC_ALL, "C");
  QLocale::setDefault(QLocale::c());
}

TEST(AIScreenHelpers, ClockTimeShowsTheDayOnlyOffTheReferenceDay) {
  const QDateTime reference(QDate(2026, 12, 18), QTime(23, 59));
  EXPECT_EQ(formatClockTime(QDateTime(QDate(2026, 12, 18), QTime(9, 5)), reference), "09:05");
  EXPECT_EQ(formatClockTime(QDateTime(QDate(2026, 3, 3), QTime(9, 5)), reference), "03-03 09:05");
  // The reference decides, not the clock: the same date against itself is a bare time.
  const QDateTime old(QDate(2001, 3, 3), QTime(21, 40));
  EXPECT_EQ(formatClockTime(old, old), "21:40");
  EXPECT_EQ(formatMonthDay(QDateTime(QDate(2026, 3, 5), QTime(12, 0))), "3月5日");
  EXPECT_EQ(formatMonthDay(QDateTime(QDate(2026, 12, 25), QTime(0, 0))), "12月25日");
}

TEST(AIScreenHelpers, RatioTextsAreWidthToHeightAndLocalised) {
  EXPECT_EQ(aiRatioSubtitle(AIRatio::square), "1:1");
  EXPECT_EQ(aiRatioSubtitle(AIRatio::portrait), "2:3");
  EXPECT_EQ(aiRatioSubtitle(AIRatio::landscape), "3:2");
  EXPECT_EQ(aiRatioSubtitle(AIRatio::autoRatio), l10n::localizedString("desktop.aiimage.ratio.autoDesc"));
  for (const char* key : {"auto", "square", "portrait", "landscape", "autoDesc"})
    EXPECT_TRUE(l10n::hasKey(QStringLiteral("desktop.aiimage.ratio.") + key)) << key;
  EXPECT_EQ(aiRatioTitle(AIRatio::portrait), l10n::localizedString("desktop.aiimage.ratio.portrait"));
  EXPECT_NE(aiRatioTitle(AIRatio::portrait), aiRatioTitle(AIRatio::landscape));
}

TEST(AIScreenHelpers, TemplateSymbolsIgnoreCaseButNotSpacesAndAllExist) {
  const struct {
    std::optional<QString> key;
    const char* symbol;
  } cases[] = {
      {"ENHANCE", "viewfinder"},
      {" enhance", "wand.and.stars"},
      {std::nullopt, "wand.and.stars"},
      {"", "wand.and.stars"},
      {"oldphoto", "photo.on.rectangle.angled"},
      {"Product", "shippingbox"},
      {"fbgswap", "rectangle.on.rectangle"},
      {"eraser", "eraser"},
      {"palette", "paintpalette"},
      {"expand", "arrow.up.left.and.arrow.down.right"},
      {"portrait", "person.crop.square"},
      {"fposter", "doc.richtext"},
      {"photo", "photo"},
      {"sparkles", "sparkles"},
      {"vector", "point.topleft.down.curvedto.point.bottomright.up"},
      {"unknown-key", "wand.and.stars"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.value_or("(none)").toStdString());
    const QString symbol = aiTemplateSymbolName(c.key);
    EXPECT_EQ(symbol, c.symbol);
    EXPECT_TRUE(ui::hasSymbol(symbol));
  }
  EXPECT_EQ(aiSymbolOrStandIn("no.such.symbol"), "wand.and.stars");
  EXPECT_EQ(aiSymbolOrStandIn("photo"), "photo");
}

TEST(AIScreenHelpers, GridColumnsPreferFewRowsThenFewEmptyCells) {
  const struct {
    int count;
    double width;
    int columns;
  } cases[] = {
      {7, 560, 4},                 // fit 4: 2 rows with 1 empty cell
      {6, 560, 3},                 // 4 and 3 both give 2 rows; 3 leaves none empty
      {1, 900, 2},                 // fit 6, start 5: one row everywhere, fewest empty cells at 2
      {0, 900, 5},                 // no items: the start
      {5, 100, 2},                 // never below 2
      {3, 0, 5},                   // no width yet
      {3, -40, 5}, {10, 2000, 5},  // never above 5
      {8, 700, 4},                 // fit 5: 2 rows with 2 empty; 4 gives 2 rows with none
  };
  for (const auto& c : cases) EXPECT_EQ(aiGridColumns(c.count, c.width, 12), c.columns) << c.count << " in " << c.width;
}

TEST(AIScreenHelpers, FixedColoursAndCardChrome) {
  EXPECT_EQ(aiBluePale(), QColor("#B4D6FB"));
  EXPECT_EQ(aiBlue(), QColor("#3D86F5"));
  EXPECT_EQ(aiScrim().rgb(), QColor("#0C121E").rgb());
  EXPECT_NEAR(aiScrim().alphaF(), 0.55, 0.003);
  EXPECT_NEAR(aiScrimStrong().alphaF(), 0.8, 0.003);
  EXPECT_NEAR(aiLightboxBackdrop().alphaF(), 0.92, 0.003);

  using ui::ColorScheme;
  EXPECT_EQ(aiCardChromeFill(ColorScheme::light, false), QColor::fromRgbF(1, 1, 1, 0.86f));
  EXPECT_EQ(aiCardChromeFill(ColorScheme::dark, true).rgb(), QColor("#161E2A").rgb());
  EXPECT_EQ(aiCardChromeStroke(ColorScheme::light, true), QColor("#E9EEF5"));
  EXPECT_NEAR(aiCardChromeStroke(ColorScheme::dark, false).alphaF(), 0.08, 0.003);

  // Light: the card's shadow shows below the shape; dark: one black shadow, fill #131A24 at 0.82.
  for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    QImage image(140, 140, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter p(&image);
      paintAICardChrome(p, QRectF(30, 30, 80, 60), scheme, false, 14);
    }
    // The fill over its own shadow: at least the fill's opacity, short of opaque.
    const double fill = scheme == ColorScheme::dark ? 0.82 : 0.86;
    const QColor centre = image.pixelColor(70, 60);
    EXPECT_GE(centre.alphaF(), fill - 0.01);
    EXPECT_LT(centre.alphaF(), fill + 0.1);
    EXPECT_GT(qAlpha(image.pixel(70, 96)), 0) << "no shadow under the card";
    EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0);
  }
}

TEST(AIScreenHelpers, EntranceFadesAndSlidesOnceAndOnlyFadesWithReducedMotion) {
  useScheme(ui::ColorScheme::light);
  for (const bool reduce : {false, true}) {
    SCOPED_TRACE(reduce);
    QWidget window;
    auto* card = new QLabel(QStringLiteral("卡片"), &window);
    AIEntranceEffect* effect = aiEntrance(card, reduce);
    EXPECT_FALSE(effect->shown());
    EXPECT_EQ(effect->progress(), 0.0);
    EXPECT_EQ(effect->offset(), reduce ? 0.0 : 8.0);
    window.show();
    EXPECT_TRUE(effect->shown());
    ASSERT_TRUE(waitUntil([&] { return effect->progress() == 1.0; }));
    EXPECT_EQ(effect->offset(), 0.0);
    // Hidden and shown again (a re-layout, a scroll back): it stays where it is.
    card->hide();
    card->show();
    EXPECT_EQ(effect->progress(), 1.0);
  }
}

}  // namespace
}  // namespace kelvane
