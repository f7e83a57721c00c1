// The status rows of a turn: the motion formulas at fixed times, the animation driver that runs
// only while an animated row is shown and motion is not reduced, the drawing steps and the stop
// of a turn the service has not accepted, and what the done footer shows for a turn's images and
// points.
#include <QApplication>
#include <QDBusConnection>

#include <gtest/gtest.h>

#include "../../session/tests/ai_page_fixture.h"
#include "ai_controls.h"
#include "ai_image_store.h"
#include "ai_on_image_controls.h"
#include "ai_screen_helpers.h"
#include "ai_turn_motion.h"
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

TEST(AITurnMotion, CaretDotsAndShimmerAtFixedTimes) {
  using namespace aiturnmotion;
  // The caret is lit in the even halves of a second and dark in the odd ones.
  EXPECT_EQ(caretOpacity(10.2, false), 1.0);
  EXPECT_EQ(caretOpacity(10.7, false), 0.0);
  EXPECT_EQ(caretOpacity(11.0, false), 1.0);
  EXPECT_EQ(caretOpacity(10.7, true), 1.0);
  // A dot peaks a quarter period (0.3 s) after its phase start; each trails its left neighbour by
  // 0.16 s.
  EXPECT_NEAR(dotValue(0.3, 0, false), 1.0, 1e-9);
  EXPECT_NEAR(dotValue(0.46, 1, false), 1.0, 1e-9);
  EXPECT_NEAR(dotValue(0.62, 2, false), 1.0, 1e-9);
  EXPECT_NEAR(dotValue(0.9, 0, false), 0.0, 1e-9);
  EXPECT_NEAR(dotValue(0.9, 0, true), 0.6, 1e-9);
  EXPECT_NEAR(dotOpacity(0.6), 0.72, 1e-9);
  EXPECT_NEAR(dotLift(0.6), 1.2, 1e-9);
  // The band starts 1.2 widths right of the leading edge, passes it at 0.8 s and leaves 1.2 widths
  // left of it at the end of the 1.6 s period, then starts again.
  EXPECT_NEAR(shimmerOffset(0.0, 100), 120, 1e-9);
  EXPECT_NEAR(shimmerOffset(0.8, 100), 0, 1e-9);
  EXPECT_NEAR(shimmerOffset(1.6 * 1000 + 0.4, 100), 60, 1e-6);
  EXPECT_NEAR(shimmerOffset(-0.4, 100), -60, 1e-9);
  // The reference date is 2001-01-01 UTC.
  EXPECT_NEAR(nowSeconds(), QDateTime::currentSecsSinceEpoch() - 978307200.0, 2.0);
}

TEST(AITurnMotion, TheDriverRunsOnlyWhileAnAnimatedRowIsShownAndMotionIsNotReduced) {
  ui::ThemeWatcher theme(QDBusConnection(QStringLiteral("none")));
  AITurnAnimationDriver driver(&theme);
  QWidget window;
  auto* dots = new QWidget(&window);
  driver.attach(dots);
  EXPECT_FALSE(driver.running()) << "nothing shown yet";
  window.show();
  driver.attach(dots);  // attaching twice keeps one entry
  EXPECT_TRUE(driver.running());
  window.hide();
  driver.detach(dots);
  EXPECT_FALSE(driver.running());
  window.show();
  driver.attach(dots);
  ASSERT_TRUE(driver.running());
  // A destroyed row is dropped, and the timer stops with the last one.
  delete dots;
  ASSERT_TRUE(test::waitUntil([&] { return !driver.running(); }, 5000));

  // With reduced motion nothing runs.
  qputenv("KELVANE_REDUCE_MOTION", "1");
  ui::ThemeWatcher still(QDBusConnection(QStringLiteral("none")));
  qunsetenv("KELVANE_REDUCE_MOTION");
  AITurnAnimationDriver quiet(&still);
  auto* caret = new QWidget(&window);
  caret->show();
  quiet.attach(caret);
  EXPECT_TRUE(quiet.reduceMotion());
  EXPECT_FALSE(quiet.running());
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
