// Line measurement over captures drawn with the real layout fonts, and its helpers: round trips of
// colour, size, baseline, weight and erase area; marks beside the text; tilted lines, lines at the
// image edge, degenerate lines and low contrast. The drawn captures with their measures go to
// build/screenshots/translate-layout/ for review.
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

#include "desktop_testing.h"
#include "layout_fixture.h"
#include "line_measure.h"

namespace kelvane::render {
namespace {

using test::drawText;
using test::TextSpec;

constexpr double kStraight = 0.035;

struct Scheme {
  const char* name;
  QColor fg, bg;
};
const Scheme kDarkOnLight{"dark on light", QColor(34, 36, 40), QColor(246, 247, 249)};
const Scheme kLightOnDark{"light on dark", QColor(232, 234, 237), QColor(32, 33, 36)};

double worstChannel(const RGB& a, const RGB& b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}) * 255;
}

// Every pixel of `image` that differs from `clean` lies inside `rect`.
bool coversChanges(const QImage& image, const QImage& clean, const QRectF& rect) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != clean.pixel(x, y) && !rect.contains(QPointF(x + 0.5, y + 0.5))) return false;
  return true;
}

// `image` with the measure drawn over it: erase rectangle (red, dashed), ink box (green), baseline
// (blue); at the right end the measured text colour in a square, beside the drawn one when given.
QImage overlaid(const QImage& image, const LineMeasure& m, QColor drawn = {}) {
  QImage out = image.convertToFormat(QImage::Format_RGB32);
  QPainter p(&out);
  const int swatch = std::min(12, out.height() / 2 - 2);
  p.fillRect(QRect(out.width() - swatch - 2, 2, swatch, swatch), QColor::fromRgbF(m.fg.r, m.fg.g, m.fg.b));
  if (drawn.isValid()) p.fillRect(QRect(out.width() - swatch - 2, swatch + 3, swatch, swatch), drawn);
  p.setPen(QPen(QColor(230, 40, 40), 1, Qt::DashLine));
  p.drawRect(m.eraseRect);
  p.setPen(QColor(20, 170, 60));
  p.drawRect(m.ink);
  p.setPen(QColor(30, 90, 230));
  p.drawLine(QPointF(m.ink.left(), m.baselineY), QPointF(m.ink.right(), m.baselineY));
  return out;
}

// The images one above the other, saved as build/screenshots/translate-layout/<name>.png.
void saveSheet(const QString& name, const std::vector<QImage>& images) {
  int width = 0, height = 0;
  for (const QImage& i : images) {
    width = std::max(width, i.width());
    height += i.height() + 4;
  }
  QImage sheet(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
  sheet.fill(QColor(128, 128, 128));
  QPainter p(&sheet);
  int y = 0;
  for (const QImage& i : images) {
    p.drawImage(0, y, i);
    y += i.height() + 4;
  }
  p.end();
  EXPECT_TRUE(sheet.save(kelvane::test::screenshotPath(QStringLiteral("translate-layout"), name)));
}

// The share of the changed pixels of `image` that carry the text colour within 4/255.
double coreShare(const QImage& image, const QImage& clean, QColor fg) {
  int changed = 0, core = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (p == clean.pixel(x, y)) continue;
      ++changed;
      if (std::abs(qRed(p) - fg.red()) <= 4 && std::abs(qGreen(p) - fg.green()) <= 4 &&
          std::abs(qBlue(p) - fg.blue()) <= 4)
        ++core;
    }
  return changed ? double(core) / changed : 0;
}

TEST(LayoutMeasure, RoundTripsDrawnText) {
  test::ensureApplication();
  test::requireLayoutFonts();
  QtTextEngine engine;
  std::vector<QImage> sheet;
  int thinCases = 0;
  for (const double size : {12.0, 16.0, 24.0, 40.0})
    for (const QString& text : {QStringLiteral("Display settings"), QStringLiteral("显示设置与快捷键")})
      for (const Scheme& scheme : {kDarkOnLight, kLightOnDark}) {
        std::map<QFont::Weight, QFont::Weight> classed;
        std::map<QFont::Weight, double> strokes;
        for (const QFont::Weight weight : {QFont::Normal, QFont::Bold}) {
          SCOPED_TRACE(testing::Message() << size << " px " << text.toStdString() << ", " << scheme.name
                                          << (weight == QFont::Bold ? ", bold" : ", regular"));
          const QImage clean = test::background(QSize(int(size * 14), int(size * 3)), scheme.bg);
          QImage image = clean;
          const auto drawn = drawText(image, engine, {text, size, weight, scheme.fg, QPointF(size, size * 2)});
          const auto reader = PixelReader::fromImage(image);
          const auto m = measureLine(drawn.line, *reader, engine, {}, kStraight);
          ASSERT_TRUE(m);
          EXPECT_FALSE(m->tilted);
          EXPECT_TRUE(m->inkMeasured);
          EXPECT_LE(worstChannel(m->bgColor, test::rgbOf(scheme.bg)), 2);
          // Thin unhinted strokes (12 px regular, CJK at 12 and 16 px) are antialiased through
          // and through: few of their pixels carry the full text colour, and it is still found.
          EXPECT_LE(worstChannel(m->fg, test::rgbOf(scheme.fg)), 10);
          if (coreShare(image, clean, scheme.fg) < 0.2) ++thinCases;
          EXPECT_NEAR(m->sourceSize / size, 1, 0.06) << m->sourceSize;
          EXPECT_NEAR(m->baselineY, drawn.baselineY, 1);
          EXPECT_TRUE(coversChanges(image, clean, m->eraseRect));
          EXPECT_TRUE(m->bgModel);
          EXPECT_NEAR(m->ink.left(), drawn.ink.left(), 1);
          EXPECT_NEAR(m->ink.right(), drawn.ink.right(), 1);
          EXPECT_NEAR(m->ink.top(), drawn.ink.top(), 1);
          EXPECT_NEAR(m->ink.bottom(), drawn.ink.bottom(), 1);
          classed[weight] = m->weight;
          sheet.push_back(overlaid(image, *m, scheme.fg));
          strokes[weight] = strokeWidthRatio(*reader, drawn.line.pixelRect, m->bgColor, m->fg);
        }
        SCOPED_TRACE(testing::Message() << size << " px " << text.toStdString() << ", " << scheme.name);
        EXPECT_GT(strokes[QFont::Bold], strokes[QFont::Normal]);
        EXPECT_GT(classed[QFont::Bold], classed[QFont::Normal]);
      }
  // The table holds strokes without full-colour cores (under a fifth of the inked pixels at the
  // text colour), the cases the text colour is hardest for.
  EXPECT_GE(thinCases, 4);
  saveSheet(QStringLiteral("round-trips"), sheet);
}

// A line of 16 px text with a square icon in front of it, `gap` pixels from the text's ink; the
// recognised box takes the icon in, as recognisers do.
struct IconLine {
  QImage image;
  KVOCRLine line;
  QRectF icon;
  QRectF text;
};
IconLine iconLine(QtTextEngine& engine, double gap) {
  IconLine out;
  out.image = test::background(QSize(320, 60), kDarkOnLight.bg);
  const auto drawn =
      drawText(out.image, engine, {QStringLiteral("Settings"), 16, QFont::Normal, kDarkOnLight.fg, {80, 36}});
  out.text = drawn.ink;
  out.icon = QRectF(std::floor(drawn.ink.left() - gap - 15), 21, 15, 18);
  QPainter(&out.image).fillRect(out.icon, kDarkOnLight.fg);
  out.line = drawn.line;
  out.line.pixelRect.setLeft(std::floor(out.icon.left() - 2));
  out.line.pixelRect.setTop(std::min(out.line.pixelRect.top(), out.icon.top() - 1));
  out.line.pixelRect.setBottom(std::max(out.line.pixelRect.bottom(), out.icon.bottom() + 1));
  out.line.corners = {out.line.pixelRect.topLeft(), out.line.pixelRect.topRight(), out.line.pixelRect.bottomLeft(),
                      out.line.pixelRect.bottomRight()};
  out.line.tokens.clear();
  return out;
}

TEST(LayoutMeasure, IconsBesideTheText) {
  test::ensureApplication();
  test::requireLayoutFonts();
  QtTextEngine engine;
  std::vector<QImage> sheet;
  for (const bool far : {true, false}) {
    SCOPED_TRACE(far ? "icon far from the text" : "icon close to the text");
    // padX is 0.14 of the box height here; the icon is kept from padX + 5 on.
    const double boxHeight = iconLine(engine, 0).line.pixelRect.height();
    const double padX = std::max(2.0, 0.14 * boxHeight);
    const IconLine fixture = iconLine(engine, far ? padX + 8 : padX + 2.5);
    const auto reader = PixelReader::fromImage(fixture.image);
    const auto m = measureLine(fixture.line, *reader, engine, {}, kStraight);
    ASSERT_TRUE(m);
    sheet.push_back(overlaid(fixture.image, *m));
    EXPECT_TRUE(m->inkMeasured);
    EXPECT_NEAR(m->sourceSize, 16, 16 * 0.06);
    EXPECT_NEAR(m->ink.right(), fixture.text.right(), 1);
    if (far) {
      EXPECT_NEAR(m->ink.left(), fixture.text.left(), 1);
      EXPECT_NEAR(m->eraseRect.left(), m->ink.left() - padX, 1);
      EXPECT_GT(m->eraseRect.left(), fixture.icon.right());
      // The model was made again for the moved erase rectangle.
      ASSERT_TRUE(m->bgModel);
      EXPECT_EQ(m->bgModel->x0, int(std::floor(m->eraseRect.left())));
    } else {
      EXPECT_NEAR(m->ink.left(), fixture.icon.left(), 1);
      EXPECT_LT(m->eraseRect.left(), fixture.icon.left());
    }
  }
  saveSheet(QStringLiteral("icons"), sheet);
}

TEST(LayoutMeasure, TiltedLines) {
  test::ensureApplication();
  test::requireLayoutFonts();
  QtTextEngine engine;
  struct Case {
    double degrees, threshold;
    bool tilted;
  } cases[] = {{3, 0.12, false}, {8, 0.12, true}, {3, 0.035, true}, {0, 0, false}};
  std::vector<QImage> sheet;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.degrees << " degrees, threshold " << c.threshold);
    const QImage clean = test::background(QSize(400, 160), kDarkOnLight.bg);
    QImage image = clean;
    const auto drawn = drawText(
        image, engine, {QStringLiteral("Display settings"), 20, QFont::Normal, kDarkOnLight.fg, {40, 60}, c.degrees});
    const auto m = measureLine(drawn.line, *PixelReader::fromImage(image), engine, {}, c.threshold);
    ASSERT_TRUE(m);
    sheet.push_back(overlaid(image, *m));
    EXPECT_EQ(m->tilted, c.tilted);
    EXPECT_TRUE(coversChanges(image, clean, m->eraseRect));
    EXPECT_LE(worstChannel(m->bgColor, test::rgbOf(kDarkOnLight.bg)), 2);
    if (c.tilted) {
      const QRectF& p = drawn.line.pixelRect;
      EXPECT_EQ(m->ink, p);
      EXPECT_FALSE(m->bgModel);
      EXPECT_FALSE(m->inkMeasured);
      EXPECT_EQ(m->sourceSize, std::max(6.0, 0.86 * p.height()));
      EXPECT_EQ(m->baselineY, p.bottom());
    } else {
      EXPECT_TRUE(m->bgModel);
    }
  }
  saveSheet(QStringLiteral("tilts"), sheet);
}

TEST(LayoutMeasure, EdgesAndDegenerateLines) {
  test::ensureApplication();
  test::requireLayoutFonts();
  QtTextEngine engine;
  // A line that touches the image's left edge: no left side band; the model's left side is a copy
  // of its right side.
  QImage image = test::background(QSize(240, 50), kLightOnDark.bg);
  auto drawn = drawText(image, engine, {QStringLiteral("Terminal"), 18, QFont::Normal, kLightOnDark.fg, {1, 30}});
  drawn.line.pixelRect.setLeft(0);
  const auto reader = PixelReader::fromImage(image);
  const auto m = measureLine(drawn.line, *reader, engine, {}, kStraight);
  ASSERT_TRUE(m);
  EXPECT_LE(worstChannel(m->bgColor, test::rgbOf(kLightOnDark.bg)), 2);
  ASSERT_TRUE(m->bgModel);
  EXPECT_EQ(m->bgModel->left, m->bgModel->right);
  EXPECT_NEAR(m->sourceSize, 18, 18 * 0.06);
  // Boxes under two pixels high or wide give no measure.
  KVOCRLine thin = drawn.line;
  thin.pixelRect = QRectF(20, 20, 80, 1);
  EXPECT_FALSE(measureLine(thin, *reader, engine, {}, kStraight));
  thin.pixelRect = QRectF(20, 10, 1.5, 20);
  EXPECT_FALSE(measureLine(thin, *reader, engine, {}, kStraight));
}

// Upright bars of `ink` on white, 22 rows high, one every 7 pixels from x = 10; `width` pixels wide,
// each shifted a further 0.13 pixel so that antialiasing covers their pixels by every share.
QImage bars(QColor ink, double width) {
  QImage image = test::background(QSize(200, 40), Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  for (int k = 0; k < 24; ++k) p.fillRect(QRectF(10 + 7 * k + 0.13 * k, 9, width, 22), ink);
  return image;
}

TEST(LayoutMeasure, TextColourWhereStrokesHaveNoCore) {
  const QColor ink(40, 60, 200);
  const RGB white{1, 1, 1, 1}, inkRgb = test::rgbOf(ink);
  const QRectF box(6, 7, 180, 26);
  // The most common colour of far pixels of 1.2 px bars is a mix; the strokes' end is the ink.
  {
    const auto reader = PixelReader::fromImage(bars(ink, 1.2));
    const auto common = dominantColor(farSamples(inkSamples(*reader, box, white), white), 12,
                                      [&white](const RGB& c) { return colorDistanceSquared(c, white); });
    ASSERT_TRUE(common);
    EXPECT_GT(worstChannel(*common, inkRgb), 30);
    EXPECT_LE(worstChannel(strokeEndColor(*reader, box, white, *common), inkRgb), 10);
  }
  // Bars with cores keep their common colour as it is, also beside lone specks farther along the
  // line from white through the ink (between the bars) and a mark of another colour.
  QImage image = bars(ink, 3);
  image.setPixelColor(64, 19, QColor(8, 31, 192));
  image.setPixelColor(122, 16, QColor(8, 31, 192));
  QPainter(&image).fillRect(QRect(176, 12, 8, 8), QColor(200, 20, 20));
  const auto reader = PixelReader::fromImage(image);
  EXPECT_EQ(strokeEndColor(*reader, box, white, inkRgb), inkRgb);
  // A colour no closer to the ink than the background gives nothing to extend.
  EXPECT_EQ(strokeEndColor(*reader, box, white, white), white);
}

TEST(LayoutMeasure, StrokeWidthTakesTheMiddleHalfOfTheRows) {
  // 11 rows cross two upright stems 2 px wide (2 px a run) and 9 rows run along an 8 px bar; the
  // middle row alone would be a stem row (0.1 of the height), the middle half mixes both.
  QImage image = test::background(QSize(80, 50), Qt::white);
  QPainter p(&image);
  p.fillRect(QRect(15, 10, 2, 11), Qt::black);
  p.fillRect(QRect(30, 10, 2, 11), Qt::black);
  p.fillRect(QRect(15, 21, 8, 9), Qt::black);
  p.end();
  const auto reader = PixelReader::fromImage(image);
  const RGB white{1, 1, 1, 1}, black{0, 0, 0, 1};
  EXPECT_DOUBLE_EQ(strokeWidthRatio(*reader, QRectF(10, 10, 40, 20), white, black), (6 * 2 + 4 * 8) / 10.0 / 20);
  // Rows all alike give their own value.
  EXPECT_DOUBLE_EQ(strokeWidthRatio(*reader, QRectF(10, 10, 40, 10), white, black), 2.0 / 10);
}

TEST(LayoutMeasure, LowContrastTextTakesBlackOrWhite) {
  test::ensureApplication();
  test::requireLayoutFonts();
  QtTextEngine engine;
  struct Case {
    QColor fg, bg;
    RGB expected;
  } cases[] = {{QColor(205, 205, 205), QColor(250, 250, 250), {0.05, 0.05, 0.05, 1}},
               {QColor(70, 70, 70), QColor(30, 30, 30), {0.98, 0.98, 0.98, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fg.name().toStdString());
    QImage image = test::background(QSize(300, 60), c.bg);
    const auto drawn = drawText(image, engine, {QStringLiteral("Quiet hint"), 24, QFont::Normal, c.fg, {20, 40}});
    const auto m = measureLine(drawn.line, *PixelReader::fromImage(image), engine, {}, kStraight);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->fg, c.expected);
  }
}

TEST(LayoutMeasure, GradientBackgroundModel) {
  test::ensureApplication();
  test::requireLayoutFonts();
  QtTextEngine engine;
  const QColor from(40, 90, 200), to(120, 200, 240);
  const QImage clean = test::background(QSize(400, 60), from, to);
  QImage image = clean;
  const auto drawn = drawText(image, engine, {QStringLiteral("Upgrade now"), 20, QFont::Bold, Qt::white, {60, 38}});
  const auto m = measureLine(drawn.line, *PixelReader::fromImage(image), engine, {}, kStraight);
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->bgModel);
  const BackgroundModel& model = *m->bgModel;
  for (int row = 0; row < model.rows; ++row) {
    const int y = model.y0 + row;
    const QColor left = clean.pixelColor(model.x0 - 1, y), right = clean.pixelColor(model.x0 + model.cols, y);
    EXPECT_LE(worstChannel(model.left[row], test::rgbOf(left)), 2) << row;
    EXPECT_LE(worstChannel(model.right[row], test::rgbOf(right)), 2) << row;
  }
  EXPECT_LE(worstChannel(m->fg, {1, 1, 1, 1}), 10);
  EXPECT_NEAR(m->sourceSize, 20, 20 * 0.06);
}

TEST(LayoutMeasure, LineBoxFallbacks) {
  // The fake engine's boxes: "Display" inks 0.7 of the size above the baseline and 0.2 below.
  // Drawn at 20 px in a box 60 px high, the glyph fit would shrink the start size (60 / 1.05) by
  // far more than 0.65 and is refused; one token and one ink run leave the line-box values.
  FakeTextEngine engine;
  QImage image = test::background(QSize(300, 100), Qt::white);
  {
    QPainter p(&image);
    engine.draw(p, QPointF(40, 60), QStringLiteral("Display"), 20, QFont::Normal, Qt::black);
  }
  KVOCRLine line;
  line.id = QUuid::createUuid();
  line.text = QStringLiteral("Display");
  line.pixelRect = QRectF(36, 20, 80, 60);
  line.corners = {line.pixelRect.topLeft(), line.pixelRect.topRight(), line.pixelRect.bottomLeft(),
                  line.pixelRect.bottomRight()};
  const auto m = measureLine(line, *PixelReader::fromImage(image), engine, {}, kStraight);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->inkMeasured);
  const double s0 = 60 / 1.05;
  EXPECT_DOUBLE_EQ(m->sourceSize, s0);
  EXPECT_DOUBLE_EQ(m->baselineY, 80 - 0.24 * s0);
  const double inset = std::min(0.13 * s0, 0.25 * 80);
  EXPECT_EQ(m->ink, QRectF(36 + inset, 20, 80 - 2 * inset, 60));
  // The same text in a fitting box is measured from its ink: exactly, with the fake's boxes.
  line.pixelRect = QRectF(36, 44, 80, 21);
  line.corners = {line.pixelRect.topLeft(), line.pixelRect.topRight(), line.pixelRect.bottomLeft(),
                  line.pixelRect.bottomRight()};
  const auto fitted = measureLine(line, *PixelReader::fromImage(image), engine, {}, kStraight);
  ASSERT_TRUE(fitted);
  EXPECT_TRUE(fitted->inkMeasured);
  EXPECT_NEAR(fitted->sourceSize, 20, 1e-9);
  EXPECT_NEAR(fitted->baselineY, 60, 1e-9);
  EXPECT_EQ(fitted->weight, QFont::Bold);  // solid boxes are all stroke
}

TEST(LayoutMeasure, TextHelpers) {
  struct Trim {
    QString in, out;
  } trims[] = {
      {QStringLiteral("  • Settings  "), QStringLiteral("Settings")},
      {QStringLiteral("→ 下一步 】"), QStringLiteral("下一步")},
      {QStringLiteral("(Beta)"), QStringLiteral("(Beta)")},
      {QStringLiteral("■ 42"), QStringLiteral("42")},
      {QStringLiteral("② Ⅻ"), QStringLiteral("② Ⅻ")},
      {QStringLiteral(" ★ ☆ "), QStringLiteral(" ★ ☆ ")},
  };
  for (const auto& t : trims) EXPECT_EQ(trimmedForMeasure(t.in), t.out) << t.in.toStdString();
  EXPECT_TRUE(hasLetterOrNumber(u"…3"));
  EXPECT_FALSE(hasLetterOrNumber(u"→ ."));
  EXPECT_EQ(weightedMedian({{10, 1}, {30, 1}, {20, 1}}), 20);
  EXPECT_EQ(weightedMedian({{10, 5}, {30, 1}, {20, 1}}), 10);
  EXPECT_EQ(weightedMedian({{10, 1}, {20, 1}}), 10);
  EXPECT_EQ(weightedMedian({{10, 0}, {20, 0}}), 10);
  KVOCRLine line;
  line.pixelRect = QRectF(0, 0, 100, 20);
  line.corners = {{0, 2}, {100, 2}, {0, 18}, {100, 20}};
  EXPECT_DOUBLE_EQ(lineHeight(line), 17);
  line.corners = {{0, 0}, {100, 0}, {0, 30}, {100, 30}};
  EXPECT_DOUBLE_EQ(lineHeight(line), 20);
  EXPECT_EQ(weightClass(0.144), QFont::Normal);
  EXPECT_EQ(weightClass(0.145), QFont::Medium);
  EXPECT_EQ(weightClass(0.17), QFont::DemiBold);
  EXPECT_EQ(weightClass(0.2), QFont::Bold);
}

}  // namespace
}  // namespace kelvane::render
