// The provider marks drawn as a user sees them on the sign-in buttons: each colour where the mark
// has it and nothing where the mark is cut out, at 24 pixels and in a 30 x 18 space (an 18-pixel
// square in its middle), and the GitHub mark in a light and a dark tint; the path data reader on
// the forms the marks' data use.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "sign_in_glyphs.h"

namespace kelvane {
namespace {

// The glyph painted into `space` on a transparent `size` image.
template <class Paint>
QImage drawn(QSize size, Paint paint) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paint(painter);
  return image;
}

// The pixel under the design point (x, y) of a glyph drawn in `square`.
QRgb at(const QImage& image, const QRectF& square, double x, double y) {
  const double s = square.width() / 24.0;
  return image.pixel(int(square.left() + x * s), int(square.top() + y * s));
}

TEST(SignInGlyphs, GoogleColoursSitWhereTheMarkHasThem) {
  const struct {
    const char* what;
    QSize size;
    QRectF space;
    QRectF square;
  } spaces[] = {
      {"24 by 24", {24, 24}, {0, 0, 24, 24}, {0, 0, 24, 24}},
      {"30 by 18: an 18 square at 0.75", {30, 18}, {0, 0, 30, 18}, {6, 0, 18, 18}},
      {"large", {240, 240}, {0, 0, 240, 240}, {0, 0, 240, 240}},
  };
  for (const auto& s : spaces) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(glyphSquare(s.space), s.square);
    const QImage image = drawn(s.size, [&](QPainter& p) { paintGoogleGlyph(p, s.space); });
    EXPECT_EQ(at(image, s.square, 20, 11.3), qRgb(0x42, 0x85, 0xF4)) << "blue bar";
    EXPECT_EQ(at(image, s.square, 12, 21.8), qRgb(0x34, 0xA8, 0x53)) << "green bottom";
    EXPECT_EQ(at(image, s.square, 2.2, 12), qRgb(0xFB, 0xBC, 0x05)) << "yellow left";
    EXPECT_EQ(at(image, s.square, 12, 2.2), qRgb(0xEA, 0x43, 0x35)) << "red top";
    EXPECT_EQ(qAlpha(at(image, s.square, 8.5, 12)), 0) << "the hollow of the G";
    // Nothing outside the square.
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (!s.square.contains(QPointF(x + 0.5, y + 0.5))) {
          ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
        }
  }
}

TEST(SignInGlyphs, GitHubMarkTakesItsTintAndShowsTheFigureCutOut) {
  const QColor light(0x1B, 0x25, 0x32);
  const QColor dark(0xEA, 0xF0, 0xF7);
  for (const QSize size : {QSize(24, 24), QSize(240, 240)}) {
    SCOPED_TRACE(size.width());
    const QRectF square(QPointF(0, 0), size);
    const QImage onLight = drawn(size, [&](QPainter& p) { paintGitHubGlyph(p, square, light); });
    const QImage onDark = drawn(size, [&](QPainter& p) { paintGitHubGlyph(p, square, dark); });
    EXPECT_EQ(at(onLight, square, 12, 2), light.rgb()) << "the ring above the head";
    EXPECT_EQ(at(onLight, square, 2, 12), light.rgb()) << "the ring at the left";
    EXPECT_EQ(qAlpha(at(onLight, square, 12, 12)), 0) << "the head is cut out";
    EXPECT_EQ(qAlpha(at(onLight, square, 0.3, 0.3)), 0) << "outside the circle";
    EXPECT_EQ(at(onDark, square, 12, 2), dark.rgb());
    // The tint changes the fill only: the same coverage everywhere.
    for (int y = 0; y < size.height(); ++y)
      for (int x = 0; x < size.width(); ++x) ASSERT_EQ(qAlpha(onLight.pixel(x, y)), qAlpha(onDark.pixel(x, y)));
  }
  // In a 30 x 18 space the mark is the 18 square in the middle: its circle reaches from 6.75 to 23.25.
  const QImage wide = drawn({30, 18}, [&](QPainter& p) { paintGitHubGlyph(p, QRectF(0, 0, 30, 18), light); });
  EXPECT_EQ(qAlpha(wide.pixel(5, 9)), 0);
  EXPECT_EQ(qAlpha(wide.pixel(24, 9)), 0);
  EXPECT_EQ(wide.pixel(7, 9), light.rgb());
}

TEST(SignInGlyphs, PathDataReader) {
  const struct {
    const char* what;
    const char* data;
    QRectF bounds;
  } cases[] = {
      {"absolute lines, closed", "M1 1L5 1L5 4Z", {1, 1, 4, 3}},
      {"relative, numbers running together", "m1 1h4v3h-4z", {1, 1, 4, 3}},
      {"implicit lines after a move, signs as separators", "M0,0 10-5 10.5.5", {0, -5, 10.5, 5.5}},
      {"a half circle by an arc with its flags run together", "M0 0a5 5 0 015 5", {0, 0, 5, 5}},
      {"a full circle by two arcs", "M0 5A5 5 0 1 0 10 5A5 5 0 1 0 0 5z", {0, 0, 10, 10}},
      {"a smooth cubic mirrors the control point", "M0 0C0 10 10 10 10 0S20-10 20 0", {0, -7.5, 20, 15}},
      {"an exponent", "M0 0L1e1 0L10 1e-0", {0, 0, 10, 1}},
      {"unreadable data ends the path", "M0 0L4 4L$ 9", {0, 0, 4, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QRectF bounds = pathFromSvgData(QString::fromLatin1(c.data)).boundingRect();
    EXPECT_NEAR(bounds.left(), c.bounds.left(), 0.01);
    EXPECT_NEAR(bounds.top(), c.bounds.top(), 0.01);
    EXPECT_NEAR(bounds.width(), c.bounds.width(), 0.01);
    EXPECT_NEAR(bounds.height(), c.bounds.height(), 0.01);
  }
}

}  // namespace
}  // namespace kelvane
