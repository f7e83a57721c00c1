/*
 * Checks the symbol table, its masks and its painter by looking at alpha and colour in the drawn
 * pixels, without reference pictures. The names come from the table itself, so a newly listed
 * symbol is tested without a change here. Painting is checked with a plain colour and with a
 * gradient, and unknown names through a log sink that collects the messages.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include "symbols.h"
#include "ui_log.h"
#include "ui_testing.h"

namespace kelvane::ui {
namespace {

// Counts pixels with any alpha at all, so a faint edge pixel weighs as much as a solid one.
int coverage(const QImage& image) {
  int covered = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) covered += qAlpha(image.pixel(x, y)) > 0;
  return covered;
}

TEST(Symbols, EveryNameInTheTableDrawsItsIcon) {
  ASSERT_GE(symbolNames().size(), 27);
  for (const QString& name : symbolNames()) {
    const QImage mask = symbolMask(name, 32);
    ASSERT_FALSE(mask.isNull()) << name.toStdString();
    const int covered = coverage(mask);
    // Of the 1024 pixels, more than 32 must be touched and at least one left clear, which rules
    // out a blank mask and a filled square.
    EXPECT_GT(covered, 32) << name.toStdString();
    EXPECT_LT(covered, 32 * 32) << name.toStdString();
  }
  // The licence of the bundled set travels with it.
  QFile licence(QStringLiteral(":/kelvane/ui/symbols/LICENSE"));
  ASSERT_TRUE(licence.open(QIODevice::ReadOnly));
  EXPECT_TRUE(licence.readAll().contains("Permission is hereby granted"));
}

TEST(Symbols, TakeTheBrushTheyArePaintedWith) {
  QImage image(40, 20, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  paintSymbol(p, QStringLiteral("bolt.fill"), QRectF(0, 0, 20, 20), QColor(0xD9, 0x2D, 0x20));
  QLinearGradient gradient(0, 0, 1, 0);
  // In ObjectMode 0 and 1 are fractions of the painted object's box. Read as pixels, the gradient
  // would end at x = 1 and this symbol, at x 20 to 40, would be all blue.
  gradient.setCoordinateMode(QGradient::ObjectMode);
  gradient.setColorAt(0, Qt::red);
  gradient.setColorAt(1, Qt::blue);
  paintSymbol(p, QStringLiteral("photo.fill"), QRectF(20, 0, 20, 20), gradient);
  p.end();
  int solid = 0;
  // Just the left square is read, and there just the opaque pixels, since blending at the edges
  // alters the stored colour.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      if (qAlpha(image.pixel(x, y)) == 255) {
        ++solid;
        EXPECT_EQ(image.pixel(x, y), qRgb(0xD9, 0x2D, 0x20));
      }
  EXPECT_GT(solid, 20);
  // The gradient spans the symbol's own square: red on its left, blue on its right.
  auto redOverBlue = [&](int x0, int x1) {
    double sum = 0;
    int n = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = x0; x < x1; ++x)
        if (qAlpha(image.pixel(x, y)) == 255) {
          sum += qRed(image.pixel(x, y)) - qBlue(image.pixel(x, y));
          ++n;
        }
    // A band without opaque pixels gives 0, which fails both checks below.
    return n ? sum / n : 0.0;
  };
  EXPECT_GT(redOverBlue(20, 26), 100);
  EXPECT_LT(redOverBlue(34, 40), -100);
}

TEST(Symbols, AnUnknownNameDrawsNothingAndIsLoggedOnce) {
  QStringList logged;
  setUiLogSink([&](const QString& message) { logged << message; });
  QImage image(20, 20, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  for (int i = 0; i < 3; ++i) paintSymbol(p, QStringLiteral("no.such.symbol"), QRectF(0, 0, 20, 20), Qt::black);
  paintSymbol(p, QStringLiteral("another.missing"), QRectF(0, 0, 20, 20), Qt::black);
  p.end();
  // The sink refers to the local list, so it must be gone before the list is.
  setUiLogSink({});
  EXPECT_EQ(coverage(image), 0);
  // Four paints of two names give two messages, in the order of first use.
  ASSERT_EQ(logged.size(), 2);
  EXPECT_TRUE(logged[0].contains(QStringLiteral("no.such.symbol")));
  EXPECT_TRUE(logged[1].contains(QStringLiteral("another.missing")));
  EXPECT_FALSE(hasSymbol(QStringLiteral("no.such.symbol")));
  EXPECT_TRUE(symbolMask(QStringLiteral("no.such.symbol"), 16).isNull());
}

}  // namespace
}  // namespace kelvane::ui
