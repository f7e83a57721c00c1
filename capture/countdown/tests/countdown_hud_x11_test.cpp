// The countdown's heads-up panel on the X display of scripts/x11-session: it counts 3, 2, 1 on
// screen (screenshots), never takes the focus, lets clicks through to the window below and stays
// 4 points inside the screen near its edges.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include "countdown_controller.h"
#include "countdown_hud.h"
#include "desktop_testing.h"

namespace kelvane {
namespace {

const QString kTopic = QStringLiteral("countdown");

// The window beneath the panel; it counts the mouse presses that get through to it.
class ClickTarget : public QWidget {
 public:
  int clicks = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++clicks; }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xDD, 0xE6, 0xF2));
  }
};

// Finds the panel among the application's windows, since the controller does not hand it out. Null
// when none is visible.
CountdownHUDView* hudWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* hud = qobject_cast<CountdownHUDView*>(widget); hud && hud->isVisible()) return hud;
  return nullptr;
}

class CountdownHUDX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    KELVANE_REQUIRE(test::missingDesktopSession());
    KELVANE_REQUIRE_TOOLS("xdotool");
  }

  // QApplication keeps references to argc and argv, so both are declared before app_ and outlive
  // it.
  int argc_ = 1;
  char arg0_[8] = "test";
  char* argv_[1] = {arg0_};
  QApplication app_{argc_, argv_};
};

TEST_F(CountdownHUDX11Test, CountsOnScreenAndLetsClicksThrough) {
  ClickTarget target;
  target.setGeometry(200, 150, 600, 400);
  target.show();
  target.activateWindow();
  // The target has to be active before the panel appears, or the later check that it kept the
  // focus would prove nothing.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&target));

  KVCountdownController controller(KVCountdownServices::live());
  QStringList events;
  const QPointF center = QRectF(target.geometry()).center();
  ASSERT_TRUE(controller.start(
      3, QGuiApplication::primaryScreen(), center, [&] { events << QStringLiteral("done"); },
      [&] { events << QStringLiteral("cancelled"); }));
  CountdownHUDView* hud = hudWindow();
  ASSERT_NE(hud, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(hud, 60000));
  // The origin is rounded to whole pixels, which moves the centre by at most 0.5 on each axis, so
  // 1.0 for both together.
  EXPECT_LE((QRectF(hud->geometry()).center() - center).manhattanLength(), 1.0);
  QTest::qWait(200);
  EXPECT_TRUE(test::saveWindowScreenshot(hud, kTopic, QStringLiteral("hud-3")));
  EXPECT_EQ(hud->numberText(), QStringLiteral("3"));
  // Not focused: the window below keeps the keyboard.
  EXPECT_EQ(QApplication::activeWindow(), &target);

  // A click on the card reaches the window below.
  const QPoint onCard = hud->mapToGlobal(hud->cardRect().center().toPoint());
  // xdotool clicks through the X server, which picks the window under the pointer itself. An event
  // sent by Qt straight to a widget would not show whether the panel is transparent for input.
  ASSERT_TRUE(test::xdotool({QStringLiteral("mousemove"), QString::number(onCard.x()), QString::number(onCard.y()),
                             QStringLiteral("click"), QStringLiteral("1")}));
  EXPECT_TRUE(test::waitUntil([&] { return target.clicks == 1; }));

  ASSERT_TRUE(test::waitUntil([&] { return hud->numberText() == QStringLiteral("2"); }, 3000));
  QTest::qWait(100);
  EXPECT_TRUE(test::saveWindowScreenshot(hud, kTopic, QStringLiteral("hud-2")));
  ASSERT_TRUE(test::waitUntil([&] { return hud->numberText() == QStringLiteral("1"); }, 3000));
  QTest::qWait(100);
  EXPECT_TRUE(test::saveWindowScreenshot(hud, kTopic, QStringLiteral("hud-1")));
  // From here on hud must not be used: the view is deleted together with its panel, which goes
  // before the completion runs.
  ASSERT_TRUE(test::waitUntil([&] { return !events.isEmpty(); }, 3000));
  EXPECT_EQ(events, QStringList{QStringLiteral("done")});
  EXPECT_EQ(hudWindow(), nullptr);
}

TEST_F(CountdownHUDX11Test, NearTheCornerItStaysFourPointsInside) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen->availableGeometry();
  KVCountdownController controller(KVCountdownServices::live());
  // Centred on the area's bottom right corner, the panel would hang out by half its size both
  // ways, so both far bounds apply.
  ASSERT_TRUE(controller.start(
      5, screen, QPointF(area.right() + 1, area.bottom() + 1), [] {}, [] {}));
  CountdownHUDView* hud = hudWindow();
  ASSERT_NE(hud, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(hud, 60000));
  const QRect frame = hud->geometry();
  // QRect::right() is the last pixel inside, hence the + 1. For an area from 0 to 1920 it is 1919,
  // and the panel's far edge is expected at 1916.
  EXPECT_EQ(frame.right() + 1, area.right() + 1 - 4);
  EXPECT_EQ(frame.bottom() + 1, area.bottom() + 1 - 4);
}

}  // namespace
}  // namespace kelvane
