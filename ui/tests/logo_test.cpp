/*
 * Builds the logo widgets, paints them into images and checks sizes, pixels and layout; a separate
 * test samples the shared spring's curve against the closed formula for its overshoot. The drawing
 * test controls colours through the shared ThemeWatcher, so it pins a scheme before building each
 * wordmark and releases the pin afterwards. The size-zero widgets are resized by hand before they
 * are painted.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLayout>

#include <cmath>

#include "logo.h"
#include "spring.h"
#include "theme.h"
#include "ui_testing.h"

namespace kelvane::ui {
namespace {

using testing::render;

// Stops at the first pixel with any alpha. An image without pixels also counts as blank, so a
// caller that expects emptiness has to paint a real area first.
bool blank(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) != 0) return false;
  return true;
}

TEST(Logo, SizesFollowTheirInputs) {
  struct Case {
    double size;
    QSizeF mark;
    double wordmarkHeight;
  };
  // The wordmark is 1.06 times the given size in height: 46 gives 48.76 and 18 gives 19.08. A
  // negative size is treated like 0, not mirrored or rejected.
  for (const Case& c :
       {Case{46, {46, 46}, 48.76}, Case{18, {18, 18}, 19.08}, Case{0, {0, 0}, 0}, Case{-3, {0, 0}, 0}}) {
    LogoMark mark(c.size);
    LogoWordmark word(c.size);
    EXPECT_EQ(mark.logicalSize(), c.mark) << c.size;
    EXPECT_NEAR(word.logicalSize().height(), c.wordmarkHeight, 1e-9) << c.size;
    EXPECT_NEAR(word.logicalSize().width(), c.wordmarkHeight * logoWordmarkAspect(), 1e-9) << c.size;
  }
  EXPECT_GT(logoWordmarkAspect(), 3.0);
  EXPECT_EQ(logoMarkAspect(), 1.0);
}

TEST(Logo, DrawsTheArtworkAndNothingAtSizeZero) {
  LogoMark mark(46);
  const QImage m = render(&mark);
  // The brand gradient's start near the top-left, inside the rounded corner; the corner itself empty.
  const QRgb fill = m.pixel(12, 12);
  EXPECT_EQ(qAlpha(fill), 255);
  EXPECT_GT(qBlue(fill), qRed(fill) + 100);
  EXPECT_EQ(qAlpha(m.pixel(0, 0)), 0);

  for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    ThemeWatcher::shared().pinScheme(scheme);
    LogoWordmark word(18);
    const QImage w = render(&word);
    EXPECT_FALSE(blank(w));
    // Every drawn pixel has the scheme's text colour.
    const QRgb expected = scheme == ColorScheme::dark ? qRgb(0xEA, 0xF0, 0xF7) : qRgb(0x1B, 0x25, 0x32);
    for (int y = 0; y < w.height(); ++y)
      for (int x = 0; x < w.width(); ++x) {
        // Edge pixels with partial alpha are skipped, because their stored colour need not equal
        // the text colour exactly.
        if (qAlpha(w.pixel(x, y)) == 255) {
          ASSERT_EQ(w.pixel(x, y), expected);
        }
      }
  }
  // The pin is shared state and would otherwise carry over into whatever runs next in this
  // process.
  ThemeWatcher::shared().pinScheme(std::nullopt);

  LogoMark none(0);
  // At its own size of 0 there would be no pixels to look at, and the check below would pass
  // without proving anything.
  none.resize(20, 20);
  EXPECT_TRUE(blank(render(&none)));
  LogoWordmark noWord(0);
  noWord.resize(60, 20);
  EXPECT_TRUE(blank(render(&noWord)));
}

TEST(Logo, TheLockupSetsMarkAndWordmarkSideBySide) {
  QWidget window;
  auto* lockup_ = new LogoLockup(&window);
  LogoLockup& lockup = *lockup_;
  lockup.resize(lockup.sizeHint());
  // The window is never shown, so the layout has to be run by hand before the geometries are read.
  lockup.layout()->activate();
  EXPECT_EQ(lockup.mark()->geometry(), QRect(0, 0, 46, 46));
  EXPECT_EQ(lockup.wordmark()->geometry().left(), 46 + 8);
  EXPECT_NEAR(lockup.wordmark()->geometry().center().y(), 23, 1);
  EXPECT_EQ(lockup.height(), 46);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(lockup.mark());
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Kelvane"));
}

TEST(Spring, OneSharedCurveThatSettlesWithASmallOvershoot) {
  const KVSpringAnimation& spring = appSpringAnimation();
  // Compares addresses: both calls must return the very same object, not an equal copy.
  EXPECT_EQ(&spring, &appSpringAnimation());
  EXPECT_EQ(spring.response, 0.3);
  EXPECT_EQ(spring.damping, 0.86);
  // Damping 0.86 overshoots by exp(-pi * 0.86 / sqrt(1 - 0.86^2)), about 0.5 %, and settles in
  // under half a second.
  EXPECT_GT(spring.durationMs, 250);
  EXPECT_LT(spring.durationMs, 500);
  EXPECT_EQ(spring.curve.valueForProgress(0.0), 0.0);
  EXPECT_EQ(spring.curve.valueForProgress(1.0), 1.0);
  double peak = 0.0;
  // The 1001 samples can miss the exact top, hence the tolerance of 0.002. It is still smaller
  // than the overshoot of about 0.005, so a curve that never rises above 1 fails.
  for (int i = 0; i <= 1000; ++i) peak = std::max(peak, spring.curve.valueForProgress(i / 1000.0));
  EXPECT_NEAR(peak, 1.0 + std::exp(-M_PI * 0.86 / std::sqrt(1 - 0.86 * 0.86)), 0.002);
  // Half way in a tenth of a second or so: a quick start.
  EXPECT_GT(spring.curve.valueForProgress(100.0 / spring.durationMs), 0.5);

  QVariantAnimation animation;
  spring.applyTo(animation);
  EXPECT_EQ(animation.duration(), spring.durationMs);
  EXPECT_EQ(animation.easingCurve().type(), QEasingCurve::Custom);
}

}  // namespace
}  // namespace kelvane::ui
