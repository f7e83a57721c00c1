// The saving badge: its text, the pop along the overshooting curve (from 0.4 of its size and
// transparent to full size, passing beyond it), the pop again on a new key and not on the same
// one, and full size at once while motion is reduced (a case of its own, with the setting pinned).
#include "ai_save_views.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "desktop_testing.h"
#include "formatters.h"
#include "theme.h"

namespace kelvane {
namespace {

const bool kApplication = test::addApplicationEnvironment<QApplication>("kelvane-ai-saving-badge-test", [] {
  test::programHome();
  // The reduce-motion case (run in a process of its own) pins the setting before the theme
  // watcher is made.
  if (QString::fromStdString(::testing::GTEST_FLAG(filter)).contains(QLatin1String("ReducedMotion")))
    qputenv("KELVANE_REDUCE_MOTION", "1");
});

TEST(AISavingBadge, PopsInAlongTheOvershootingCurveAndAgainOnANewKey) {
  EXPECT_GT(AISavingBadge::curve().valueForProgress(0.5), 1.0) << "the curve overshoots";
  EXPECT_DOUBLE_EQ(AISavingBadge::curve().valueForProgress(1.0), 1.0);
  ASSERT_FALSE(ui::ThemeWatcher::shared().reduceMotion());
  QWidget window;
  auto* badge = new AISavingBadge(2000, 500, QStringLiteral("png"), &window);
  EXPECT_EQ(badge->text(), ui::formatSizeChangePercent(2000, 500));
  EXPECT_EQ(badge->text(), QStringLiteral("\u221275%"));
  EXPECT_FALSE(badge->shown());
  EXPECT_DOUBLE_EQ(badge->scale(), 0.4);
  EXPECT_DOUBLE_EQ(badge->opacity(), 0.0);
  window.show();
  EXPECT_TRUE(badge->shown());
  EXPECT_EQ(badge->pops(), 1);
  EXPECT_TRUE(badge->animating());
  double largest = 0;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        largest = std::max(largest, badge->scale());
        return !badge->animating();
      },
      10000));
  EXPECT_GT(largest, 0.99);
  EXPECT_DOUBLE_EQ(badge->scale(), 1.0);
  EXPECT_DOUBLE_EQ(badge->opacity(), 1.0);
  badge->update(2000, 2500, QStringLiteral("png"));
  EXPECT_EQ(badge->pops(), 1) << "the same key does not pop";
  EXPECT_EQ(badge->text(), QStringLiteral("+25%"));
  badge->update(2000, 1000, QStringLiteral("webp"));
  EXPECT_EQ(badge->pops(), 2);
  EXPECT_TRUE(badge->animating());
  EXPECT_LT(badge->scale(), 1.0) << "popped from small again";
}

TEST(AISavingBadge, WithReducedMotionItIsThereAtFullSize) {
  ASSERT_TRUE(ui::ThemeWatcher::shared().reduceMotion());
  QWidget window;
  auto* badge = new AISavingBadge(100, 100, QStringLiteral("png"), &window);
  EXPECT_EQ(badge->text(), QStringLiteral("\u22120%"));
  EXPECT_DOUBLE_EQ(badge->scale(), 1.0) << "before it was shown";
  EXPECT_DOUBLE_EQ(badge->opacity(), 1.0);
  window.show();
  badge->update(100, 50, QStringLiteral("webp"));
  EXPECT_DOUBLE_EQ(badge->scale(), 1.0) << "while it pops";
  EXPECT_DOUBLE_EQ(badge->opacity(), 1.0);
}

}  // namespace
}  // namespace kelvane
