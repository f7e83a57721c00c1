// The bar-with-hint layout measured and placed over fixed-size stand-ins (a hint that wraps to the
// width it is offered, 20 pixels a line), and the spinner ring: still or turning by the motion
// setting at its first showing, its track colour by scheme, and where its arc is drawn.
#include <QApplication>
#include <QDBusConnection>
#include <QImage>
#include <QLabel>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

#include "bar_hint_layout.h"
#include "desktop_testing.h"
#include "spinner_ring.h"

namespace kelvane {
namespace {

const bool kApplication = test::addApplicationEnvironment<QApplication>("translate_bar_hint_layout_test");

class Fixed : public QWidget {
 public:
  Fixed(QSize size, bool wraps = false) : size_(size), wraps_(wraps) {}
  QSize sizeHint() const override { return size_; }
  bool hasHeightForWidth() const override { return wraps_; }
  // A text of size_.width() pixels in lines of 20 pixels.
  int heightForWidth(int width) const override {
    return wraps_ ? 20 * int(std::ceil(double(size_.width()) / std::max(width, 1))) : size_.height();
  }

 private:
  QSize size_;
  bool wraps_;
};

struct Stack {
  Stack(std::optional<QSize> bar, std::optional<QSize> hint, bool hintFirst = false) {
    layout = new TranslateBarWithHintLayout(6, hintFirst, 360, &host);
    if (bar) layout->addWidget(barWidget = new Fixed(*bar));
    if (hint) layout->addWidget(hintWidget = new Fixed(*hint, true));
  }
  // Lays the stack out in a container of `size` and answers what the layout asked for.
  QSize layOut(QSize size) {
    layout->setGeometry(QRect(QPoint(0, 0), size));
    return layout->sizeHint();
  }
  QWidget host;
  TranslateBarWithHintLayout* layout;
  Fixed* barWidget = nullptr;
  Fixed* hintWidget = nullptr;
};

TEST(BarWithHintLayout, TheHintIsOfferedTheBarsWidthAtLeastTheFloor) {
  const struct {
    QSize bar;
    QSize hint;  // ideal: its whole text on one line
    QSize natural;
    QRect barFrame;
    QRect hintFrame;
  } cases[] = {
      // A short bar: the hint wraps at the floor, 2 lines; the layout is the hint's width.
      {{200, 30}, {500, 20}, {360, 30 + 6 + 40}, {80, 0, 200, 30}, {0, 36, 360, 40}},
      // A long bar: the hint may spread to the bar's width, which its whole text fits.
      {{420, 30}, {400, 20}, {420, 56}, {0, 0, 420, 30}, {10, 36, 400, 20}},
      {{420, 30}, {900, 20}, {420, 30 + 6 + 60}, {0, 0, 420, 30}, {0, 36, 420, 60}},
      // A hint narrower than bar and floor keeps its width, centred under the bar.
      {{300, 30}, {100, 20}, {300, 56}, {0, 0, 300, 30}, {100, 36, 100, 20}},
  };
  for (const auto& c : cases) {
    Stack stack(c.bar, c.hint);
    EXPECT_EQ(stack.layOut(c.natural), c.natural) << c.bar.width() << " " << c.hint.width();
    EXPECT_EQ(stack.barWidget->geometry(), c.barFrame) << c.bar.width() << " " << c.hint.width();
    EXPECT_EQ(stack.hintWidget->geometry(), c.hintFrame) << c.bar.width() << " " << c.hint.width();
  }
}

TEST(BarWithHintLayout, OrderOneOrNoChildAndASmallerSpace) {
  Stack above(QSize(200, 30), QSize(500, 20), true);  // the hint on top, the bar under it
  EXPECT_EQ(above.layOut({360, 76}), QSize(360, 76));
  EXPECT_EQ(above.hintWidget->geometry(), QRect(0, 0, 360, 40));
  EXPECT_EQ(above.barWidget->geometry(), QRect(80, 46, 200, 30));

  // A space smaller than the natural size does not change the answer, and the layout asks for
  // all of it as its minimum, so its window never gets less.
  Stack squeezed(QSize(200, 30), QSize(500, 20));
  EXPECT_EQ(squeezed.layOut({100, 10}), QSize(360, 76));
  EXPECT_EQ(squeezed.layout->minimumSize(), QSize(360, 76));

  Stack alone(QSize(200, 30), std::nullopt);
  EXPECT_EQ(alone.layOut({400, 100}), QSize(200, 30));
  EXPECT_EQ(alone.barWidget->geometry(), QRect(100, 0, 200, 30));  // top centre

  Stack empty(std::nullopt, std::nullopt);
  EXPECT_EQ(empty.layOut({400, 100}), QSize(0, 0));

  // A third child is neither measured nor placed.
  Stack three(QSize(200, 30), QSize(500, 20));
  auto* extra = new Fixed({900, 900});
  three.layout->addWidget(extra);
  const QRect before = extra->geometry();
  EXPECT_EQ(three.layOut({360, 76}), QSize(360, 76));
  EXPECT_EQ(extra->geometry(), before);
}

// A watcher off the bus, with the motion setting the environment pins while it is made.
std::unique_ptr<ui::ThemeWatcher> watcher(bool reduceMotion, const char* scheme) {
  qputenv("KELVANE_REDUCE_MOTION", reduceMotion ? "1" : "0");
  qputenv("KELVANE_COLOR_SCHEME", scheme);
  auto made = std::make_unique<ui::ThemeWatcher>(QDBusConnection(QString()));
  qunsetenv("KELVANE_REDUCE_MOTION");
  qunsetenv("KELVANE_COLOR_SCHEME");
  return made;
}

TEST(SpinnerRing, TurnsOnceEvery900MsUnlessMotionIsReducedAtItsFirstShowing) {
  const auto moving = watcher(false, "light");
  TranslateSpinnerRing ring(14, nullptr, moving.get());
  EXPECT_FALSE(ring.spinning());
  ring.show();
  EXPECT_TRUE(ring.spinning());
  EXPECT_EQ(ring.turn().duration(), 900);
  EXPECT_EQ(ring.turn().loopCount(), -1);
  EXPECT_EQ(ring.turn().startValue().toDouble(), -90);
  EXPECT_EQ(ring.turn().endValue().toDouble(), 270);
  EXPECT_EQ(ring.turn().easingCurve().type(), QEasingCurve::Linear);

  const auto still = watcher(true, "light");
  TranslateSpinnerRing resting(14, nullptr, still.get());
  resting.show();
  resting.hide();
  resting.show();
  EXPECT_FALSE(resting.spinning());
  EXPECT_EQ(resting.angle(), -90);
  EXPECT_NE(resting.turn().state(), QAbstractAnimation::Running);
}

// The ring at rest drawn large: the arc starts at twelve o'clock and runs clockwise over 72 % of
// the circle, so the gap lies between about nine and twelve o'clock, where only the track shows.
TEST(SpinnerRing, TheArcAtRestAndTheTrackBySchemeAsDrawn) {
  EXPECT_EQ(TranslateSpinnerRing::trackColor(ui::ColorScheme::light), QColor(0xD2, 0xDA, 0xE6));
  const QColor dark = TranslateSpinnerRing::trackColor(ui::ColorScheme::dark);
  EXPECT_NEAR(dark.redF(), 0.94, 0.005);
  EXPECT_NEAR(dark.alphaF(), 0.18, 0.005);

  const auto still = watcher(true, "light");
  TranslateSpinnerRing ring(140, nullptr, still.get());
  ring.setAttribute(Qt::WA_TranslucentBackground, false);
  QImage image(140, 140, QImage::Format_ARGB32);
  image.fill(Qt::white);
  ring.render(&image);
  const auto at = [&](double clockDegrees) {  // 0 at twelve o'clock, clockwise
    const double radians = clockDegrees * M_PI / 180;
    const double r = 70 - 1.2;
    return image.pixelColor(int(std::lround(70 + r * std::sin(radians))), int(std::lround(70 - r * std::cos(radians))));
  };
  const auto bluish = [](QColor c) { return c.blue() > 180 && c.red() < 150; };
  for (double degrees : {10.0, 90.0, 180.0, 250.0}) EXPECT_TRUE(bluish(at(degrees))) << degrees;
  for (double degrees : {280.0, 315.0, 345.0}) {
    const QColor c = at(degrees);
    EXPECT_FALSE(bluish(c)) << degrees;
    EXPECT_NEAR(c.red(), 0xD2, 12) << degrees;
  }
  EXPECT_TRUE(image.save(test::screenshotPath(QStringLiteral("translate/overlay"), QStringLiteral("spinner-at-rest"))));
}

}  // namespace
}  // namespace kelvane
