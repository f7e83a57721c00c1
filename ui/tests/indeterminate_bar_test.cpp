#include <gtest/gtest.h>

#include <QTest>

#include "indeterminate_bar.h"
#include "ui_testing.h"

namespace kelvane::ui {
namespace {

using kelvane::test::waitUntil;

TEST(IndeterminateBar, SweepsFromHiddenLeftToHiddenRightAndStartsAgain) {
  KVIndeterminateBar bar;
  bar.resize(200, 4);
  EXPECT_FALSE(bar.sweeping());
  EXPECT_EQ(bar.phase(), -0.3);
  bar.show();
  ASSERT_TRUE(bar.sweeping());
  EXPECT_EQ(bar.sweep().loopCount(), -1);
  EXPECT_EQ(bar.sweep().duration(), 1200);
  // Near the right end, then back at the left: the phase wraps.
  ASSERT_TRUE(waitUntil([&] { return bar.phase() > 0.9; }, 3000));
  ASSERT_TRUE(waitUntil([&] { return bar.phase() < -0.2; }, 3000));
  EXPECT_GE(bar.phase(), -0.3);
}

TEST(IndeterminateBar, StopsWhileHidden) {
  KVIndeterminateBar bar;
  bar.show();
  ASSERT_TRUE(bar.sweeping());
  bar.hide();
  EXPECT_FALSE(bar.sweeping());
  const double phase = bar.phase();
  QTest::qWait(100);
  EXPECT_EQ(bar.phase(), phase);
  bar.show();
  EXPECT_TRUE(bar.sweeping());
}

TEST(IndeterminateBar, TheSegmentStaysInsideTheRoundedTrack) {
  KVIndeterminateBar bar;
  bar.resize(200, 4);
  bar.show();
  // Whatever the phase, the capsule's cut corners stay empty and the middle row is covered.
  for (int i = 0; i < 8; ++i) {
    const QImage image = testing::render(&bar);
    EXPECT_LT(qAlpha(image.pixel(0, 0)), 128);
    EXPECT_LT(qAlpha(image.pixel(199, 3)), 128);
    EXPECT_EQ(qAlpha(image.pixel(100, 2)), 255);
    QTest::qWait(150);
  }
}

}  // namespace
}  // namespace kelvane::ui
