/*
 * Samples pixels of the painted checkerboard to check, in both schemes, that its squares are 10
 * pixels wide and start with the base colour at the top left.
 */
#include "viewer_checkerboard.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace kelvane::ui {
namespace {

TEST(ViewerCheckerboard, CheckerboardSquaresInBothSchemes) {
  for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
    const bool dark = scheme == ColorScheme::dark;
    const QColor base = dark ? QColor(43, 43, 43) : QColor(255, 255, 255);
    const QColor square = dark ? QColor(58, 58, 58) : QColor(220, 220, 220);
    QImage image(25, 10, QImage::Format_RGB32);
    // Magenta is neither colour, so a pixel left unpainted fails.
    image.fill(Qt::magenta);
    {
      QPainter p(&image);
      paintViewerCheckerboard(p, QRectF(0, 0, 25, 10), scheme);
    }
    // The samples sit on both sides of the edges at x = 10 and 20, so a shift of one pixel shows;
    // the last square is cut to 5 pixels.
    for (int y : {0, 9}) {
      EXPECT_EQ(image.pixelColor(0, y), base);
      EXPECT_EQ(image.pixelColor(9, y), base);
      EXPECT_EQ(image.pixelColor(10, y), square);
      EXPECT_EQ(image.pixelColor(19, y), square);
      EXPECT_EQ(image.pixelColor(20, y), base);
      EXPECT_EQ(image.pixelColor(24, y), base);
    }
    // The second row starts with the square colour.
    QImage taller(20, 20, QImage::Format_RGB32);
    {
      QPainter p(&taller);
      paintViewerCheckerboard(p, QRectF(0, 0, 20, 20), scheme);
    }
    EXPECT_EQ(taller.pixelColor(0, 10), square);
    EXPECT_EQ(taller.pixelColor(10, 10), base);
  }
}

}  // namespace
}  // namespace kelvane::ui
