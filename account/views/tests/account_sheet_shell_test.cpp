// The account sheets' card on a layer standing in for the dimmer behind it, and the success mark.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>

#include "account_sheet_shell.h"
#include "l10n.h"
#include "views_testing.h"

namespace kelvane {
namespace {

using test::pinnedTheme;

// The dimmer behind a sheet: a press that reaches it counts as a click on it.
class Dimmer : public QWidget {
 public:
  // QWidget passes a mouse press that a child ignores on to its parent, so a press the card fails
  // to keep ends up in this count.
  int clicks = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

struct Sheet {
  // The close callback captures this, so a Sheet has to stay where it was built. The shell is a
  // child of the dimmer, which deletes it.
  Sheet(int width, bool showClose, ui::ColorScheme scheme = ui::ColorScheme::light) : theme(pinnedTheme(scheme)) {
    dimmer.resize(800, 600);
    auto* content = new QLabel(QStringLiteral("内容"));
    content->setMinimumHeight(120);
    shell = new AccountSheetShell(
        width, [this] { ++closes; }, showClose, content, theme.get(), &dimmer);
    // The shell needs its final size before the next line can centre it from its width and height.
    shell->adjustSize();
    shell->move((dimmer.width() - shell->width()) / 2, (dimmer.height() - shell->height()) / 2);
    dimmer.show();
    // An ASSERT cannot be used in a constructor, so the result is kept for the test body to
    // assert.
    shown = QTest::qWaitForWindowExposed(&dimmer, 60000);
  }
  // Clicks at a point of the card, in its own coordinates, on whatever lies there.
  void clickCard(QPointF at) {
    // QTest sends the click to the widget it is given and does not look for a child under the
    // point. The child is therefore found first, with the shell itself where there is none, and
    // the point mapped into its coordinates.
    QWidget* target = shell->childAt(at.toPoint());
    if (!target) target = shell;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(shell, at.toPoint()));
  }
  // Declared before the dimmer, so it is destroyed after the shell, which was given its raw
  // pointer.
  std::unique_ptr<ui::ThemeWatcher> theme;
  Dimmer dimmer;
  AccountSheetShell* shell = nullptr;
  int closes = 0;
  bool shown = false;
};

TEST(AccountSheetShell, ClicksOnTheCardStayThereAndTheCloseButtonClosesOnce) {
  struct Case {
    const char* name;
    int width;
    bool showClose;
  };
  // The last case has no close button, so the same four points must produce no close request.
  for (const Case& c : {Case{"avatar", 420, true}, Case{"phone", 480, true}, Case{"sign-out", 400, false}}) {
    SCOPED_TRACE(c.name);
    Sheet sheet(c.width, c.showClose);
    ASSERT_TRUE(sheet.shown);
    const QRectF card = sheet.shell->cardRect();
    EXPECT_EQ(card.width(), c.width);
    EXPECT_EQ(sheet.shell->content()->width(), c.width - 2 * AccountSheetShell::kPadding);
    // The padding on every side, and the top-trailing corner.
    for (const QPointF at :
         {card.topLeft() + QPointF(16, 16), card.bottomRight() - QPointF(16, 16),
          QPointF(card.center().x(), card.top() + 10), QPointF(card.right() - 28, card.top() + 28)}) {
      // The fourth point is 28 in from the right and top. The button is 32 wide and starts 12 in,
      // so it spans 12 to 44 and 28 is its middle.
      sheet.clickCard(at);
      EXPECT_EQ(sheet.dimmer.clicks, 0) << at.x() << "," << at.y();
    }
    EXPECT_EQ(sheet.dimmer.clicks, 0);
    EXPECT_EQ(sheet.closes, c.showClose ? 1 : 0);  // the last point is on the close button
    EXPECT_EQ(sheet.shell->closeButton() != nullptr, c.showClose);
    // Outside the card the dimmer gets the click.
    QTest::mouseClick(&sheet.dimmer, Qt::LeftButton, {}, QPoint(5, 5));
    // This also proves that the counter works, so the zeros above mean something.
    EXPECT_EQ(sheet.dimmer.clicks, 1);
    if (c.showClose) {
      QAbstractButton* close = sheet.shell->closeButton();
      // QRect::topRight() names the last pixel inside the rectangle, one less than the edge. With
      // a card edge at 420 and an inset of 12, that is 420 - 12 - 1 = 407.
      EXPECT_EQ(close->geometry().topRight(), QPoint(qRound(card.right()) - 12 - 1, qRound(card.top()) + 12));
      EXPECT_EQ(close->size(), QSize(32, 32));
      EXPECT_EQ(close->toolTip(), l10n::localizedString(QStringLiteral("desktop.common.close")));
      QTest::mouseClick(close, Qt::LeftButton, {}, QPoint(2, 2));  // a corner of the square counts
      // One close from the loop above and one from this click.
      EXPECT_EQ(sheet.closes, 2);
    }
  }
}

TEST(AccountSheetShell, WideContentKeepsTheWidthAndTallContentGrowsTheCard) {
  auto theme = pinnedTheme(ui::ColorScheme::light);
  // On one line this text asks for far more than 400, so the fixed width has to win over the
  // label's size hint.
  auto* wide = new QLabel(QStringLiteral("宽").repeated(200));
  wide->setMinimumHeight(400);
  AccountSheetShell shell(
      400, [] {}, true, wide, theme.get());
  // The shell is never shown, so adjustSize() alone has to settle the geometry read below.
  shell.adjustSize();
  EXPECT_EQ(shell.cardRect().width(), 400);
  EXPECT_GE(shell.cardRect().height(), 400 + 2 * AccountSheetShell::kPadding);
  EXPECT_EQ(wide->geometry().top() - shell.cardRect().top(), AccountSheetShell::kPadding);
}

TEST(AccountSheetShell, DrawnInBothSchemes) {
  for (const ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
    const bool dark = scheme == ui::ColorScheme::dark;
    SCOPED_TRACE(dark ? "dark" : "light");
    Sheet sheet(480, true, scheme);
    ASSERT_TRUE(sheet.shown);
    // The pixel reads below use widget coordinates as image coordinates, which holds at a device
    // pixel ratio of 1.
    const QImage image = sheet.shell->grab().toImage();
    const QRectF card = sheet.shell->cardRect();
    EXPECT_TRUE(test::near(image.pixelColor((card.topLeft() + QPointF(20, 60)).toPoint()),
                           QColor(dark ? "#131A24" : "#FFFFFF")));
    // The close symbol's colour shows at its middle.
    const QRect closeRect = sheet.shell->closeButton()->geometry();
    // Seven points on the diagonal through the middle are tried and one match is enough. The
    // tolerance of 30 leaves room for antialiased strokes.
    bool inked = false;
    for (int d = -3; d <= 3; ++d)
      inked = inked ||
              test::near(image.pixelColor(closeRect.center() + QPoint(d, d)), QColor(dark ? "#7E8BA0" : "#7C8AA0"), 30);
    EXPECT_TRUE(inked);
    test::saveGrab(&sheet.dimmer, QString::fromLatin1(dark ? "sheet-frame-dark" : "sheet-frame-light"));
  }
}

TEST(CheckPop, PopsInOncePerAppearance) {
  auto theme = pinnedTheme(ui::ColorScheme::light);
  QWidget holder;
  auto* mark = new CheckPop(theme.get(), &holder);
  holder.resize(200, 200);
  holder.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder, 60000));
  EXPECT_EQ(mark->appearances(), 1);
  EXPECT_TRUE(test::waitUntil([&] { return mark->finishedPops() == 1; }, 60000));
  EXPECT_EQ(mark->progress(), 1.0);
  // Hiding and showing again counts as a new appearance. Progress is read right after show(), with
  // no wait in between, so the animation must already have been set back from 1.0.
  mark->hide();
  mark->show();
  EXPECT_EQ(mark->appearances(), 2);
  EXPECT_LT(mark->progress(), 1.0);
  // The count runs on over appearances, so the second finished pop makes it 2.
  EXPECT_TRUE(test::waitUntil([&] { return mark->finishedPops() == 2; }, 60000));
  // Whole again: the gradient circle with the white tick at its centre.
  const QImage image = mark->grab().toImage();
  const QRectF circle = mark->circleRect();
  // Looks through the 21 by 21 pixels around the centre for one that is nearly white.
  bool tick = false;
  for (int y = -10; y <= 10; ++y)
    for (int x = -10; x <= 10; ++x)
      tick = tick || test::near(image.pixelColor(circle.center().toPoint() + QPoint(x, y)), Qt::white, 20);
  EXPECT_TRUE(tick);
  // The gradient has no single colour to compare with, so the test asks that blue exceed red by
  // more than 60.
  const QColor edge = image.pixelColor((circle.topLeft() + QPointF(8, 32)).toPoint());
  EXPECT_GT(edge.blue(), edge.red() + 60) << edge.name().toStdString();
  test::saveGrab(&holder, QStringLiteral("check-pop"));
}

}  // namespace
}  // namespace kelvane
