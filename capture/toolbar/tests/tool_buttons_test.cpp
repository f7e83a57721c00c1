// Tool buttons, the trash button and hover tips, with the tip's wait in virtual time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QTest>

#include "tool_buttons.h"
#include "toolbar_colors.h"

namespace kelvane::toolbar {
namespace {

using std::chrono::milliseconds;

// Sends synthetic enter and leave events to the tool and trash buttons, then checks their tips,
// click callbacks and painted pixels. The fixture supplies a shown window as parent and a virtual
// clock that moves only when a test advances it, so the tip's delay is tested without real
// waiting. For the looks, render() draws a button alone on a transparent image, and single pixels
// or a search by containsColor() tell which fill and icon colour were used.
void enter(QWidget* w) {
  QEnterEvent event(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), w->mapToGlobal(QPointF(5, 5)));
  // Delivered synchronously, so the button has already reacted when enter() returns. The real
  // pointer does not move.
  QApplication::sendEvent(w, &event);
}
void leave(QWidget* w) {
  QEvent event(QEvent::Leave);
  QApplication::sendEvent(w, &event);
}

// The widget alone on a clear image (grab() would paint the window's background under it).
QImage render(QWidget* w) {
  QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
  // A new QImage has uninitialised pixels; without this the check for alpha 0 at rest would read
  // garbage.
  image.fill(Qt::transparent);
  w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// True when some pixel of the image is within a few levels of `color`.
bool containsColor(const QImage& image, const QColor& color, int tolerance = 6) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Only nearly opaque pixels count, so that a faint blended edge cannot pass for the colour.
      if (c.alpha() > 250 && std::abs(c.red() - color.red()) <= tolerance &&
          std::abs(c.green() - color.green()) <= tolerance && std::abs(c.blue() - color.blue()) <= tolerance)
        return true;
    }
  return false;
}

class ToolButtonsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(200, 120);
    window_.show();
  }
  // Declared before window_ and so destroyed after it: the buttons, as children of the window, go
  // while the clock they were given still exists.
  VirtualClock clock_{WallTime{}};
  QWidget window_;
};

TEST_F(ToolButtonsTest, TipShowsHalfASecondAfterTheLastEntry) {
  int clicks = 0;
  auto* button = new ToolIconButton(
      QStringLiteral("trash"), std::nullopt, QStringLiteral("矩形"), ui::ColorScheme::light, [&] { ++clicks; },
      &window_, clock_);
  button->move(80, 60);
  // A child added to a window that is already visible stays hidden until it is shown itself.
  button->show();
  enter(button);
  clock_.advance(milliseconds(400));
  leave(button);
  enter(button);
  // 800 ms have passed since the first entry but only 400 since the second, so the tip must still
  // be hidden. The next 100 complete the 500.
  clock_.advance(milliseconds(400));
  EXPECT_FALSE(button->tip()->shown());
  clock_.advance(milliseconds(100));
  ASSERT_TRUE(button->tip()->shown());
  QWidget* bubble = button->tip()->bubble();
  ASSERT_NE(bubble, nullptr);
  // Centred above the button, its bottom 14 above the button's top; it takes no input.
  EXPECT_EQ(bubble->geometry().bottom() + 1, 60 - 14);
  // The button covers x 80 to 109, so its centre is 94 in QRect's whole-number arithmetic; using
  // QRect on both sides keeps the rounding equal.
  EXPECT_EQ(bubble->geometry().center().x(), QRect(80, 60, 30, 30).center().x());
  EXPECT_EQ(bubble->height(), 24);
  EXPECT_TRUE(bubble->testAttribute(Qt::WA_TransparentForMouseEvents));
  leave(button);
  EXPECT_FALSE(button->tip()->shown());
}

TEST_F(ToolButtonsTest, DisabledButtonShowsItsTipOnly) {
  int clicks = 0;
  auto* button = new ToolIconButton(
      QStringLiteral("trash"), QStringLiteral("1"), QStringLiteral("编号"), ui::ColorScheme::light, [&] { ++clicks; },
      &window_, clock_);
  button->show();
  button->setToolEnabled(false);
  enter(button);
  EXPECT_FALSE(button->hovering());
  clock_.advance(milliseconds(500));
  EXPECT_TRUE(button->tip()->shown());
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicks, 0);
  button->setToolEnabled(true);
  // No new enter event is sent: the button has to remember, through its disabled time, that the
  // pointer is over it.
  EXPECT_TRUE(button->hovering());
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
}

TEST_F(ToolButtonsTest, ActiveAndHoveredLooks) {
  for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    auto* button =
        new ToolIconButton(QStringLiteral("trash"), std::nullopt, QStringLiteral("画笔"), scheme, {}, &window_, clock_);
    button->show();
    // The corner pixel inside the rounded shape: clear at rest, the hover fill while hovered,
    // the brand gradient's start when active.
    const QPoint inside(4, 4);
    EXPECT_EQ(render(button).pixelColor(inside).alpha(), 0);
    enter(button);
    // rgb() leaves the alpha out, so only the colour channels are compared.
    EXPECT_EQ(render(button).pixelColor(inside).rgb(), hoverFill(scheme).rgb());
    // The button is still hovered here, so this also checks that the active look wins over the
    // hover fill.
    button->setActive(true);
    const QColor active = render(button).pixelColor(inside);
    EXPECT_GT(active.blue(), 200);
    EXPECT_LT(active.red(), 120);
    // Removes this button before the next scheme's one is created at the same place in window_.
    delete button;
  }
}

TEST_F(ToolButtonsTest, TrashTurnsRedWhileHovered) {
  for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    int removed = 0;
    auto* button = new RemoveWatermarkButton(
        scheme, [&] { ++removed; }, &window_, clock_);
    button->show();
    const QColor red = scheme == ui::ColorScheme::dark ? hex("#F97066") : hex("#D92D20");
    // Without red at rest, the match after enter() can only come from hovering.
    EXPECT_FALSE(containsColor(render(button), red));
    enter(button);
    const QImage hovered = render(button);
    EXPECT_TRUE(containsColor(hovered, red));
    // A point near the left edge, to read the fill beside the red icon.
    EXPECT_EQ(hovered.pixelColor(3, 14).rgb(), hoverFill(scheme).rgb());
    EXPECT_FALSE(button->accessibleName().isEmpty());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(removed, 1);
    delete button;
  }
}

}  // namespace
}  // namespace kelvane::toolbar
