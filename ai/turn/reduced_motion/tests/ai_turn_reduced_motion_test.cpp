// The turn's views with the desktop's reduce-motion setting on (the program runs with
// KELVANE_REDUCE_MOTION=1): nothing loops, the caret stays lit, the dots rest at 0.6, the shimmer is
// a still fill, the settled badge shows at full size at once; the edge glow still fades.
#include <QApplication>

#include <gtest/gtest.h>

#include "../../../session/tests/ai_page_fixture.h"
#include "ai_animation_driver.h"
#include "ai_image_grid.h"
#include "ai_turn_status_rows.h"
#include "desktop_testing.h"
#include "theme.h"

namespace kelvane {
namespace {

const bool kApplication =
    test::addApplicationEnvironment<QApplication>("kelvane-ai-turn-still-test", [] { test::programHome(); });

TEST(AITurnReducedMotion, NothingLoopsAndEveryViewRestsInItsFinalState) {
  ASSERT_TRUE(ui::ThemeWatcher::shared().reduceMotion()) << "the program runs with KELVANE_REDUCE_MOTION=1";
  QWidget window;
  window.resize(400, 300);
  auto* caret = new AIStreamingText(QStringLiteral("你好"), &window);
  auto* dots = new AIThinkingRow(&window);
  auto* shimmer = new AIShimmer(&window);
  shimmer->setGeometry(0, 100, 200, 120);
  window.show();
  ASSERT_TRUE(test::waitUntil([&] { return window.isVisible(); }, 10000));
  EXPECT_FALSE(AIAnimationDriver::shared().running());
  for (double t : {10.2, 10.7, 11.3}) {
    EXPECT_EQ(caret->caretOpacity(t), 1.0) << t;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dots->dotValue(i, t), 0.6) << t;
  }
  // The shimmer is one even fill: no band.
  const QImage still = shimmer->grab().toImage();
  const QRgb fill = still.pixel(0, 0);
  for (int x = 0; x < still.width(); x += 7)
    for (int y = 0; y < still.height(); y += 7) ASSERT_EQ(still.pixel(x, y), fill) << x << "," << y;

  // The badge is whole from the start.
  test::Page page;
  AITurnUIState state;
  state.phase = AITurnPhase::done;
  state.chargedPoints = 4;
  AIDoneFooter footer(*page.model, QStringLiteral("t1"), state);
  footer.show();
  EXPECT_EQ(footer.badge()->entrance(), 1.0);

  // The glow of a drawing card still fades in over its transition.
  AISlotUI slot = AISlotUI::forIndex(0);
  AIImageCard card(*page.model, QStringLiteral("t1"), slot, std::nullopt, true);
  card.resize(200, 200);
  card.show();
  EXPECT_EQ(card.glowTarget(), 1.0);
  EXPECT_LT(card.glowOpacity(), 1.0);
  ASSERT_TRUE(test::waitUntil([&] { return card.glowOpacity() == 1.0; }, 10000));
}

}  // namespace
}  // namespace kelvane
