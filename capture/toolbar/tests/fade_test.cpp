// Tip and panel fades: an opacity ramp that ends fully opaque without its effect, a fade-out that
// ignores the pointer and deletes the widget, and both at once with reduced motion.
#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QTest>

#include "desktop_testing.h"
#include "fade.h"

namespace kelvane::toolbar {
namespace {

double opacityOf(QWidget* widget) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
  return effect ? effect->opacity() : 1.0;
}

TEST(Fade, InAndOutOverTime) {
  QWidget window;
  window.resize(100, 100);
  window.show();
  QPointer<QWidget> panel = new QWidget(&window);
  fadeIn(panel, 150, false);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_LT(opacityOf(panel), 0.5);
  // Fully opaque at the end, and the effect is gone (it would cost every later paint).
  EXPECT_TRUE(kelvane::test::waitUntil([&] { return panel->graphicsEffect() == nullptr; }, 2000));

  fadeOutAndDelete(panel, 150, false);
  EXPECT_TRUE(panel->testAttribute(Qt::WA_TransparentForMouseEvents));
  QTest::qWait(60);
  ASSERT_TRUE(panel);
  EXPECT_LT(opacityOf(panel), 1.0);
  EXPECT_TRUE(kelvane::test::waitUntil([&] { return panel.isNull(); }, 2000));
}

TEST(Fade, ReducedMotionShowsAndHidesAtOnce) {
  QWidget window;
  window.show();
  QPointer<QWidget> panel = new QWidget(&window);
  fadeIn(panel, 150, true);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->graphicsEffect(), nullptr);
  fadeOutAndDelete(panel, 150, true);
  EXPECT_TRUE(panel->isHidden());
  // Deleted on the event loop's next turn (the test has no running loop of its own).
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(panel.isNull());
}

}  // namespace
}  // namespace kelvane::toolbar
