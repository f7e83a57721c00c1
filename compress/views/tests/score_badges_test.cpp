// The score badges, the verdict badge, the alert chip and the no-score tag.
#include "score_badges.h"
#include "l10n.h"
#include "theme.h"
#include "views_testing.h"

namespace kelvane {
namespace {

using ui::testing::render;

// The colour at the badge's left end, inside the capsule.
QColor fillAt(QWidget& w) { return render(&w).pixelColor(w.height() / 2 + 1, 2); }

// The scores stand on both sides of each border: 95 and up is excellent, 88 to 94 good, 75 to 87
// fair, 74 and below poor.
TEST(ScoreBadges, GradeBadgeTellsItsGradeAndSpeaksItsTooltip) {
  struct Case {
    int score;
    const char* labelKey;
    const char* fill;  // light scheme
  };
  const Case cases[] = {
      {95, "desktop.quality.gradeExcellent", "#E5F7EF"}, {94, "desktop.quality.gradeGood", "#D5E8FF"},
      {88, "desktop.quality.gradeGood", "#D5E8FF"},      {87, "desktop.quality.gradeFair", "#FEF3E5"},
      {75, "desktop.quality.gradeFair", "#FEF3E5"},      {74, "desktop.quality.gradePoor", "#FEE4E2"},
  };
  // The fills listed are those of the light scheme, and the shared watcher would otherwise be free
  // to follow the desktop.
  ui::ThemeWatcher::shared().pinScheme(ui::ColorScheme::light);
  for (const Case& c : cases) {
    KVGradeBadge badge(c.score);
    EXPECT_EQ(gradeLabelKey(badge.grade()), c.labelKey) << c.score;
    EXPECT_EQ(badge.toolTip(), l10n::localizedString("desktop.quality.scoreTip", {QString::number(c.score)}));
    EXPECT_EQ(badge.accessibleName(), badge.toolTip()) << c.score;
    EXPECT_TRUE(badge.toolTip().contains(QString::number(c.score)));
    // No layout sizes the badge here, and fillAt() picks its pixel from the height, so the badge
    // needs its natural size first.
    badge.resize(badge.sizeHint());
    // QColor::name() writes its hex digits in lower case, hence the conversion.
    EXPECT_EQ(fillAt(badge).name(), QString(c.fill).toLower()) << c.score;
  }
  // The watcher is shared by the whole process, so the pin is undone for later tests. The loop
  // uses EXPECT, which does not leave the test, so a failed case still gets here.
  ui::ThemeWatcher::shared().pinScheme(std::nullopt);
}

TEST(ScoreBadges, VerdictBadgeAndTagTexts) {
  // GIF and HEIC are separate verdicts but share one "not applicable" text.
  const std::pair<KVTargetVerdict, const char*> cases[] = {
      {KVTargetVerdict::hit(), "desktop.quality.hitBadge"},
      {KVTargetVerdict::miss(2, 1), "desktop.quality.missBadge"},
      {KVTargetVerdict::naGif(), "desktop.quality.naBadge"},
      {KVTargetVerdict::naHeic(), "desktop.quality.naBadge"},
  };
  for (const auto& [verdict, key] : cases) {
    KVVerdictBadge badge(verdict);
    EXPECT_EQ(badge.text(), l10n::localizedString(key));
    EXPECT_TRUE(badge.toolTip().isEmpty());  // no tooltip, and the sizes of a miss are not shown
    EXPECT_EQ(badge.sizeHint().height(), 22);
  }
  KVNoScoreTag tag;
  EXPECT_EQ(tag.toolTip(), l10n::localizedString("desktop.quality.noScoreTip"));
  EXPECT_EQ(tag.accessibleName(), tag.toolTip());
  EXPECT_EQ(tag.sizeHint().height(), 18);
}

// The callback counts presses, so a click that should do nothing shows as an unchanged count and
// not merely as no crash.
TEST(ScoreBadges, AlertChipActsAndCarriesItsLabel) {
  int pressed = 0;
  KVAlertChip chip("3 张未达标", "跳到第一张未达标的图片", [&pressed] { ++pressed; });
  chip.resize(chip.sizeHint());
  chip.show();
  QTest::mouseClick(&chip, Qt::LeftButton, {}, chip.rect().center());
  EXPECT_EQ(pressed, 1);
  // Outside the capsule's rounded end nothing happens.
  QTest::mouseClick(&chip, Qt::LeftButton, {}, QPoint(1, 1));
  // The corner point lies inside the widget's rectangle but outside the drawn shape, so the hit
  // test must follow the capsule.
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(chip.toolTip(), "跳到第一张未达标的图片");
  EXPECT_EQ(chip.accessibleName(), chip.toolTip());
}

}  // namespace
}  // namespace kelvane
