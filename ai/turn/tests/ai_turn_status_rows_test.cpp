// The status rows of a turn: the shimmer's band at fixed times, the drawing steps and the stop of
// a turn the service has not accepted, and what the done footer shows for a turn's images and
// points.
#include <QApplication>

#include <gtest/gtest.h>

#include "../../session/tests/ai_page_fixture.h"
#include "ai_animation_driver.h"
#include "ai_controls.h"
#include "ai_image_store.h"
#include "ai_on_image_controls.h"
#include "ai_screen_helpers.h"
#include "ai_turn_status_rows.h"
#include "desktop_testing.h"
#include "l10n.h"
#include "theme.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-turn-rows-test", [] { test::programHome(); });

QString text(const char* key, const QStringList& arguments = {}) {
  return l10n::localizedString(QString::fromLatin1(key), arguments);
}

TEST(AIShimmer, TheBandSweepsRightToLeftOnceEvery1Point6Seconds) {
  // It starts 1.2 widths right of the leading edge, passes it at 0.8 s and leaves 1.2 widths left
  // of it at the end of the period, then starts again; times before the base count the same way.
  EXPECT_NEAR(aiShimmerOffset(0.0, 100), 120, 1e-9);
  EXPECT_NEAR(aiShimmerOffset(0.8, 100), 0, 1e-9);
  EXPECT_NEAR(aiShimmerOffset(1.6 * 1000 + 0.4, 100), 60, 1e-6);
  EXPECT_NEAR(aiShimmerOffset(-0.4, 100), -60, 1e-9);
  EXPECT_NEAR(aiShimmerOffset(0.4, 250), 150, 1e-9);
}

TEST(AIDrawStatusRow, StepsAgainstTheCurrentStepAndTheStopOfATurnNotYetAccepted) {
  using S = AIDrawStatusRow::StepState;
  EXPECT_EQ(AIDrawStatusRow::stepState(1, 2), S::done);
  EXPECT_EQ(AIDrawStatusRow::stepState(2, 2), S::current);
  EXPECT_EQ(AIDrawStatusRow::stepState(3, 2), S::pending);
  EXPECT_EQ(AIDrawStatusRow::stepLabel(3), text("desktop.aiimage.turn.step3"));

  test::Page page;
  page.fake.script->cancelTurn = [](QString) -> AIResult<AICancelResponse> { return AICancelResponse{}; };
  AIDrawStatusRow local(*page.model, AIImageStore::kLocalKey, 2);
  EXPECT_TRUE(local.accessibleName().startsWith(text("desktop.aiimage.turn.step2")))
      << local.accessibleName().toStdString();
  local.stopPill()->click();
  test::settle();
  EXPECT_EQ(page.fake.count(QStringLiteral("cancel __local__")), 0U);
  AIDrawStatusRow real(*page.model, QStringLiteral("t1"), 1);
  real.stopPill()->click();
  ASSERT_TRUE(test::waitUntil([&] { return page.fake.count(QStringLiteral("cancel t1")) == 1U; }, 5000));
  // The elapsed seconds come from the view model's drawing start.
  page.model->publish([&](AIImageViewModel::Published& s) { s.drawStarts[QStringLiteral("t1")] = page.clock.now(); });
  page.clock.advance(std::chrono::seconds(42));
  EXPECT_EQ(real.elapsedText(), text("desktop.aiimage.turn.elapsed", {QStringLiteral("42")}));
}

AIImageInfo image(const char* id, bool honest = false) {
  AIImageInfo made;
  made.imageId = QString::fromLatin1(id);
  made.honestNote = honest;
  return made;
}

TEST(AIDoneFooter, ButtonsNoteSummaryAndBadgeFollowTheImagesAndPoints) {
  using Badge = AIDoneFooter::Plan::Badge;
  const auto estimate = [](const AIImageInfo& i) { return i.imageId == QLatin1String("a") ? qint64(8) : qint64(99); };
  AITurnUIState planned;
  planned.plan = AIPlanUI{};
  planned.plan->ratio = QStringLiteral("square");

  // One image: save, copy, edit and again.
  AIDoneFooter::Plan one = AIDoneFooter::plan({image("a")}, planned, estimate);
  EXPECT_TRUE(one.singleImageActions);
  EXPECT_EQ(one.againPoints, 8);
  EXPECT_FALSE(one.honestNote);
  EXPECT_EQ(one.meta, text("desktop.aiimage.turn.meta", {aiRatioTitle(AIRatio::square), QStringLiteral("1")}));
  // Three: only again, with the first image's estimate; only the second is marked, the note shows.
  AIDoneFooter::Plan three = AIDoneFooter::plan({image("a"), image("b", true), image("c")}, planned, estimate);
  EXPECT_FALSE(three.singleImageActions);
  EXPECT_EQ(three.againPoints, 8);
  EXPECT_TRUE(three.honestNote);
  // None: no button, no note; the summary while there is a plan, nothing without one.
  AIDoneFooter::Plan none = AIDoneFooter::plan({}, planned, estimate);
  EXPECT_FALSE(none.singleImageActions);
  EXPECT_FALSE(none.againPoints.has_value());
  EXPECT_TRUE(none.meta.has_value());
  EXPECT_FALSE(AIDoneFooter::plan({}, AITurnUIState{}, estimate).meta.has_value());
  // A ratio that is none of the four words stands as it is.
  AITurnUIState wide = planned;
  wide.plan->ratio = QStringLiteral("21:9");
  EXPECT_EQ(AIDoneFooter::plan({image("a")}, wide, estimate).meta,
            text("desktop.aiimage.turn.meta", {QStringLiteral("21:9"), QStringLiteral("1")}));

  struct Case {
    qint64 charged, refunded;
    Badge badge;
    QString text;
  };
  const Case cases[] = {
      {120, 0, Badge::plain, text("desktop.aiimage.turn.settled", {QStringLiteral("120")})},
      {0, 40, Badge::partial, text("desktop.aiimage.turn.settledPartial", {QStringLiteral("0"), QStringLiteral("40")})},
      {30, 10, Badge::partial,
       text("desktop.aiimage.turn.settledPartial", {QStringLiteral("30"), QStringLiteral("10")})},
      {0, 0, Badge::none, QString()},
  };
  for (const Case& c : cases) {
    AITurnUIState state;
    state.chargedPoints = c.charged;
    state.refundedPoints = c.refunded;
    const AIDoneFooter::Plan made = AIDoneFooter::plan({image("a")}, state, estimate);
    EXPECT_EQ(made.badge, c.badge) << c.charged << "/" << c.refunded;
    EXPECT_EQ(made.badgeText, c.text) << c.charged << "/" << c.refunded;
  }
}

}  // namespace
}  // namespace kelvane
