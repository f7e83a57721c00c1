// The loupe and hint bar drawn into pictures: the empty loupe, a grid of the wrong size, cells and
// the centre outline at the smallest span, every cell of the widest span at ratios 1, 1.5 and 2,
// where the badge goes, the copied and failed badges, where the loupe goes near the display's
// edges, and that clicks pass through both views.
#include <gtest/gtest.h>

#include <cmath>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "color_loupe_content.h"
#include "color_loupe_view.h"
#include "desktop_testing.h"

namespace kelvane {
namespace {

// Renders the loupe into an image and reads single pixels back, checking the disc, ring, centre
// outline and badge by position. The geometry behind the numbers is a 220 by 296 view with its
// centre at (110, 148) and a disc of radius 78, so the grid starts at (32, 70) and is 156 across.
// Samples are built by hand with uniform() instead of a sampler, which lets a test give a grid
// that does not fit its span. The last tests leave drawing aside and check placeLoupe's arithmetic
// and which widget a click reaches.
QImage drawn(ColorLoupeView& loupe) {
  QImage image(loupe.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  loupe.setGraphicsEffect(nullptr);  // the shadow would tint the pixels read below
  loupe.render(&image);
  return image;
}

// Compares channel by channel, leaving alpha out. The tolerance absorbs smoothed edges, so tests
// raise it for thin lines such as the ring and lower it where neighbouring colours are close.
bool near(QRgb pixel, QColor expected, int tolerance = 12) {
  return std::abs(qRed(pixel) - expected.red()) <= tolerance &&
         std::abs(qGreen(pixel) - expected.green()) <= tolerance &&
         std::abs(qBlue(pixel) - expected.blue()) <= tolerance;
}

// The count is separate from the span so that a grid can be made too short on purpose; a proper
// one has span × span colours. QColor::name() gives lower-case digits, hence toUpper() to match
// what the sampler produces.
KVColorSample uniform(QRgb colour, int span, std::size_t count) {
  KVColorSample s;
  s.color = QColor(colour);
  s.hex = QColor(colour).name().toUpper();
  s.hexBody = s.hex.mid(1);
  s.gridSpan = span;
  s.gridColors.assign(count, colour);
  return s;
}

TEST(ColorLoupeView, WithoutASampleTheDiscIsBlackTheRingGreyAndTheBadgeADash) {
  ColorLoupeView loupe;
  const QImage image = drawn(loupe);
  // (60, 120) lies about 57 from the centre, well inside the disc of radius 78, and off the middle
  // row and column.
  EXPECT_TRUE(near(image.pixel(60, 120), Qt::black));
  // 81 above the centre is 3 beyond the disc's edge, which is on the ring.
  EXPECT_TRUE(near(image.pixel(110, 148 - 81), QColor(Qt::gray), 20));
  EXPECT_EQ(loupe.badgeText(), QStringLiteral("\u2014"));
  // The swatch's room stays in the badge, empty.
  const QRectF badge = loupe.badgeRect(ColorLoupeView::kCenter, ColorLoupeView::kRadius);
  const double text = QFontMetricsF(QFont()).horizontalAdvance(QStringLiteral("\u2014"));
  // The badge must be over 40 points wider than its text, which holds only if more than the dash
  // itself is given room.
  EXPECT_GT(badge.width(), text + 20 + 20);
  EXPECT_FALSE(near(image.pixel(int(badge.left()) + 20, int(badge.center().y())), Qt::white, 60));
}

TEST(ColorLoupeView, AGridOfTheWrongSizeIsABlackDiscInsideTheColouredRing) {
  ColorLoupeView loupe;
  // A span of 3 calls for 9 colours and gets 5. No cell may be drawn from such a grid, while the
  // ring still takes the sample's own colour.
  loupe.sample = uniform(qRgb(230, 20, 20), 3, 5);
  const QImage image = drawn(loupe);
  EXPECT_TRUE(near(image.pixel(60, 120), Qt::black));
  EXPECT_TRUE(near(image.pixel(110, 148 - 81), QColor(230, 20, 20), 20));
}

TEST(ColorLoupeView, CellsFillTheDiscAndTheCentreCellIsOutlined) {
  ColorLoupeView loupe;
  KVColorSample s = uniform(qRgb(20, 20, 200), 11, 121);
  // Index 56 is row 5, column 1. A cell is 156 / 11 ≈ 14.18 wide, so that column covers x 46.2 to
  // 60.4 and the check reads x 53; the second check reads x 81, in column 3, which must have kept
  // the blue.
  s.gridColors[5 * 11 + 1] = qRgb(250, 200, 0);  // middle row, second column
  loupe.sample = s;
  const QImage image = drawn(loupe);
  const double cell = 156.0 / 11;
  EXPECT_TRUE(near(image.pixel(int(32 + 1.5 * cell), int(70 + 5.5 * cell)), QColor(250, 200, 0)));
  EXPECT_TRUE(near(image.pixel(int(32 + 3.5 * cell), int(70 + 5.5 * cell)), QColor(20, 20, 200)));
  // The centre cell's left edge is at 32 + 5 × 14.18 ≈ 102.9. Pixel 101, just outside, must be
  // white and pixel 103, just inside, black: a double outline that shows on light and dark colours
  // alike. The wide tolerances allow for an edge that falls between pixels.
  const double centreLeft = 32 + 5 * cell;
  EXPECT_TRUE(near(image.pixel(int(centreLeft - 1.5), 148), Qt::white, 40));
  EXPECT_TRUE(near(image.pixel(int(centreLeft + 1), 148), Qt::black, 60));
}

TEST(ColorLoupeView, EveryCellOfTheWidestSpanLandsInItsPlaceAtEachPixelRatio) {
  // Each cell its own colour; the middle of every cell inside the disc shows exactly that colour
  // on a display at ratio 1, 1.5 and 2.
  KVColorSample s = uniform(qRgb(0, 0, 0), 33, 33 * 33);
  // Red grows by 6 per column and green by 6 per row, reaching 232 at index 32. Neighbours thus
  // differ by 6 in one channel, and with a tolerance of 2 a grid shifted by a single cell, or with
  // rows and columns swapped, fails.
  for (int i = 0; i < 33; ++i)
    for (int j = 0; j < 33; ++j) s.gridColors[std::size_t(i * 33 + j)] = qRgb(40 + 6 * j, 40 + 6 * i, 140);
  const double cell = 156.0 / 33;
  for (const double ratio : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(ratio);
    ColorLoupeView loupe;
    loupe.sample = s;
    QImage image((QSizeF(loupe.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    // With the ratio set before rendering, the loupe still paints in points while the image holds
    // device pixels, 330 by 444 at ratio 1.5.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    loupe.render(&image);
    int checked = 0;
    for (int i = 0; i < 33; ++i)
      for (int j = 0; j < 33; ++j) {
        const QPointF middle(32 + (j + 0.5) * cell, 70 + (i + 0.5) * cell);
        // Inside the disc, clear of the ring's inner edge and of the centre cell's outline.
        if (std::hypot(middle.x() - 110, middle.y() - 148) > 72 || (std::abs(i - 16) <= 1 && std::abs(j - 16) <= 1))
          continue;
        // The middle is worked out in points, so it is multiplied by the ratio to find the pixel
        // to read.
        const QPoint device = (middle * ratio).toPoint();
        ASSERT_TRUE(near(image.pixel(device), QColor(s.gridColors[std::size_t(i * 33 + j)]), 2))
            << "cell " << i << "," << j << " shows " << QColor(image.pixel(device)).name().toStdString();
        ++checked;
      }
    // Keeps the loop from passing by skipping nearly everything. A circle of radius 72 holds about
    // 16286 / 22.35 ≈ 729 cells, and 9 around the centre are left out, so some 720 remain.
    EXPECT_GT(checked, 700);
  }
}

// The two places, y 257 and y 39, are each 39 from an end of the 296-high view, so the badge can
// flip without the view changing size or moving.
TEST(ColorLoupeView, TheBadgeSits109PointsAboveOrBelowTheCentre) {
  ColorLoupeView loupe;
  EXPECT_DOUBLE_EQ(loupe.badgeRect(ColorLoupeView::kCenter, ColorLoupeView::kRadius).center().y(), 148 + 109);
  loupe.badgeAbove = true;
  EXPECT_DOUBLE_EQ(loupe.badgeRect(ColorLoupeView::kCenter, ColorLoupeView::kRadius).center().y(), 148 - 109);
}

// The sample stays set throughout, so a flash has to take the place of the hex text. Its colour
// has a green value of only 11, far from the 214 looked for, so the swatch cannot be mistaken for
// the copied mark. Values 10 and 11 also check that leading zeros are kept.
TEST(ColorLoupeView, CopiedAndFailedBadges) {
  ColorLoupeView loupe;
  loupe.sample = uniform(qRgb(10, 11, 171), 21, 441);
  auto hasGreen = [&] {
    const QImage image = drawn(loupe);
    const QRect badge = loupe.badgeRect(ColorLoupeView::kCenter, ColorLoupeView::kRadius).toAlignedRect();
    for (int y = badge.top(); y <= badge.bottom(); ++y)
      for (int x = badge.left(); x <= badge.right(); ++x)
        if (near(image.pixel(x, y), QColor(52, 214, 160), 30)) return true;
    return false;
  };
  EXPECT_EQ(loupe.badgeText(), QStringLiteral("#0A0BAB"));
  EXPECT_FALSE(hasGreen());
  loupe.flash = ColorLoupeView::Flash::copied;
  EXPECT_EQ(loupe.badgeText(), QStringLiteral("已复制"));
  EXPECT_TRUE(hasGreen());
  loupe.flash = ColorLoupeView::Flash::failed;
  EXPECT_EQ(loupe.badgeText(), QStringLiteral("复制失败"));
  EXPECT_FALSE(hasGreen());
}

// The centre stays at least 92 from every edge, so (1279, 799) becomes (1188, 708). The badge
// needs 132 below the centre: at y 668 it just fits in 800, at 669 it flips. Only the circle is
// kept inside; for a centre of (92, 92) the frame starts at (-18, -56), partly off the display.
TEST(ColorLoupePlacement, TheCircleStaysInsideAndTheBadgeFlipsNearTheBottom) {
  const QSizeF display(1280, 800);
  struct Case {
    QPointF pointer;
    QPointF centre;
    bool badgeAbove;
  };
  for (const Case& c :
       {Case{{640, 400}, {640, 400}, false}, Case{{3, 2}, {92, 92}, false}, Case{{1279, 799}, {1188, 708}, true},
        Case{{500, 668}, {500, 668}, false}, Case{{500, 669}, {500, 669}, true}}) {
    const LoupePlacement p = placeLoupe(c.pointer, display);
    EXPECT_EQ(p.center, c.centre) << c.pointer.x() << "," << c.pointer.y();
    EXPECT_EQ(p.badgeAbove, c.badgeAbove) << c.pointer.x() << "," << c.pointer.y();
    EXPECT_EQ(p.frame, QRectF(c.centre - QPointF(110, 148), QSizeF(220, 296)));
  }
}

TEST(ColorLoupeView, ClicksOnTheLoupeAndTheHintBarReachTheViewBeneath) {
  QImage picture(400, 300, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  QWidget panel;
  panel.resize(400, 300);
  // Owned by the panel through its parent. Being created before panel.show(), it is shown along
  // with the panel.
  auto* content = new ColorLoupeContentView(KVColorSampler::make(picture, 1), QStringLiteral("hint"),
                                            QRect(0, 0, 400, 300), &panel);
  content->updateLoupe({200, 150});
  // childAt skips hidden widgets, so without this the next check could pass merely because the
  // loupe was not showing.
  content->loupe()->show();
  panel.show();
  EXPECT_EQ(panel.childAt(200, 150), content);
  const QPoint onHint = content->hintBar()->geometry().center();
  EXPECT_EQ(panel.childAt(onHint), content);
  // QRect::bottom() is the last row inside the rectangle, so 1 is added to get the edge, here 276.
  EXPECT_EQ(content->hintBar()->geometry().bottom() + 1, 300 - 24);
}

}  // namespace

// Needed for more than the event loop: fonts and widget painting also depend on a QApplication.
const bool kApplication = test::addApplicationEnvironment<QApplication>("kelvane-color-loupe-view-test");

}  // namespace kelvane
