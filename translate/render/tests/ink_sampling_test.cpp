// Colour samples, dominant colours, ink boxes, ink column runs, the text shape factor and the
// per-row colour filling, on small images the tests draw.
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "ink_sampling.h"

namespace kelvane::render {
namespace {

const RGB kWhite{1, 1, 1, 1};
const RGB kBlack{0, 0, 0, 1};

PixelReader readerOf(const QImage& image) {
  auto reader = PixelReader::fromImage(image);
  EXPECT_TRUE(reader);
  return std::move(*reader);
}

QImage canvas(int w, int h, QColor fill = Qt::white) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(fill);
  return image;
}

TEST(LayoutSampling, DominantColorBinsAndTies) {
  EXPECT_FALSE(dominantColor({}, 12));
  const RGB dark{0.1, 0.1, 0.1, 0.3}, dark2{0.12, 0.1, 0.1, 1}, light{0.9, 0.9, 0.9, 1}, light2{0.88, 0.9, 0.9, 1};
  // Two bins of two samples each: the lower bin (r-major key order) wins, as its mean with alpha 1.
  const auto tie = dominantColor({light, dark, light2, dark2}, 12);
  ASSERT_TRUE(tie);
  EXPECT_NEAR(tie->r, 0.11, 1e-12);
  EXPECT_EQ(tie->a, 1);
  // A score that prefers the lighter bin strictly takes it; an equal score keeps the first.
  const auto far = dominantColor({light, dark, light2, dark2}, 12, [](const RGB& c) {
    return colorDistanceSquared(c, RGB{0, 0, 0, 1});
  });
  EXPECT_NEAR(far->r, 0.89, 1e-12);
  const auto flat = dominantColor({light, dark, light2, dark2}, 12, [](const RGB&) { return 1.0; });
  EXPECT_NEAR(flat->r, 0.11, 1e-12);
  // The most populated bin wins over a tie-breaker; channels out of 0...1 fall into the end bins.
  EXPECT_NEAR(dominantColor({light, dark, dark2}, 12)->r, 0.11, 1e-12);
  const auto outside = dominantColor({{1.3, -0.2, 0.5, 1}, {0.95, 0.0, 0.5, 1}, {0.5, 0.5, 0.5, 1}}, 12);
  EXPECT_NEAR(outside->r, 1.125, 1e-12);
}

TEST(LayoutSampling, FarSamples) {
  const RGB ref{0.5, 0.5, 0.5, 1};
  const RGB a{0.9, 0.5, 0.5, 1}, b{0.1, 0.1, 0.1, 1}, c{0.6, 0.5, 0.5, 1};
  struct Case {
    const char* name;
    std::vector<RGB> samples;
    std::vector<RGB> expected;
  } cases[] = {
      {"seven are kept as they are", {ref, ref, ref, c, a, b, ref}, {ref, ref, ref, c, a, b, ref}},
      {"seven of eight equal: percentile 0",
       {ref, ref, ref, ref, a, ref, ref, ref},
       {ref, ref, ref, ref, a, ref, ref, ref}},
      {"six of eight equal: the other two", {ref, a, ref, ref, ref, b, ref, ref}, {a, b}},
      {"near ones under 0.45 of the percentile drop", {c, a, a, a, a, a, a, a, a, c}, {a, a, a, a, a, a, a, a}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(farSamples(k.samples, ref), k.expected);
  }
}

TEST(LayoutSampling, BorderAndInkSamples) {
  QImage image = canvas(60, 30, Qt::white);
  QPainter p(&image);
  p.fillRect(QRect(10, 10, 40, 10), Qt::blue);
  p.fillRect(QRect(20, 12, 3, 6), Qt::black);
  p.end();
  const PixelReader reader = readerOf(image);
  // The ring just outside the blue box is white; a depth of 1 reads one ring.
  const auto ring = borderSamples(reader, QRectF(10, 10, 39, 9), 1);
  ASSERT_FALSE(ring.empty());
  for (const RGB& s : ring) EXPECT_EQ(s, kWhite);
  // 40 columns from 10 to 49 (2 reads each) and 10 rows (2 reads each).
  EXPECT_EQ(ring.size(), 2u * 40 + 2u * 10);
  // Inside, the samples unlike blue are the black bar's; a rectangle all of the background gives none.
  const auto ink = inkSamples(reader, QRectF(10, 10, 39, 9), RGB{0, 0, 1, 1});
  EXPECT_EQ(ink.size(), 3u * 6);
  for (const RGB& s : ink) EXPECT_EQ(s, kBlack);
  EXPECT_TRUE(inkSamples(reader, QRectF(30, 11, 15, 6), RGB{0, 0, 1, 1}).empty());
  EXPECT_TRUE(inkSamples(reader, QRectF(30, 11, -5, 6), RGB{0, 0, 1, 1}).empty());
}

// Black text-like strokes rows 10..19 over columns 10..89 (with gaps) and a full-width underline at
// row 22 that touches the strokes through a descender.
QImage underlined() {
  QImage image = canvas(100, 40);
  QPainter p(&image);
  for (int x = 10; x < 90; x += 8) p.fillRect(QRect(x, 10, 4, 10), Qt::black);
  p.fillRect(QRect(10, 20, 4, 2), Qt::black);
  p.fillRect(QRect(0, 22, 100, 1), Qt::black);
  p.end();
  return image;
}

TEST(LayoutSampling, InkRectRules) {
  const PixelReader reader = readerOf(underlined());
  const QRectF rect(5, 9, 90, 13);
  const auto without = inkRect(reader, nullptr, rect, 2, kBlack, kWhite, true);
  ASSERT_TRUE(without);
  EXPECT_EQ(*without, QRectF(10, 10, 76, 12));
  const auto with = inkRect(reader, nullptr, rect, 2, kBlack, kWhite, false);
  ASSERT_TRUE(with);
  EXPECT_EQ(with->bottom(), 23);
  EXPECT_EQ(with->left(), 5);
  // One column wide, or no ink: nothing.
  EXPECT_FALSE(inkRect(reader, nullptr, QRectF(12, 9, 1, 13), 2, kBlack, kWhite, true));
  EXPECT_FALSE(inkRect(reader, nullptr, QRectF(5, 28, 90, 8), 2, kBlack, kWhite, true));
  // Ink under 2 x 3 pixels: nothing.
  QImage dot = canvas(30, 30);
  dot.setPixel(10, 10, qRgb(0, 0, 0));
  dot.setPixel(10, 11, qRgb(0, 0, 0));
  EXPECT_FALSE(inkRect(readerOf(dot), nullptr, QRectF(5, 5, 20, 12), 0, kBlack, kWhite, true));
}

TEST(LayoutSampling, InkRectGrowsOverSmallGapsOnly) {
  // Letter-like bars over rows 20..29 (height 10, gap limit 1): a mark one row above joins the box,
  // a mark three rows above it does not; a partly covered soft row at the bottom adds its share.
  struct Case {
    const char* name;
    int markRow;
    double top;
  } cases[] = {{"gap of one row", 18, 18}, {"gap of three rows", 16, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QImage image = canvas(80, 50);
    QPainter p(&image);
    for (int x = 10; x < 60; x += 6) {
      p.fillRect(QRect(x, 20, 3, 10), Qt::black);
      p.fillRect(QRect(x, 30, 3, 1), QColor(191, 191, 191));
    }
    p.fillRect(QRect(22, c.markRow, 3, 1), Qt::black);
    p.end();
    const auto box = inkRect(readerOf(image), nullptr, QRectF(8, 20, 60, 10), 5, kBlack, kWhite, true);
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->top(), c.top, 1e-9);
    EXPECT_NEAR(box->bottom(), 30 + 64.0 / 255, 1e-9);
  }
}

TEST(LayoutSampling, InkColumnRunsAndGaps) {
  QImage image = canvas(60, 20);
  QPainter p(&image);
  p.fillRect(QRect(10, 5, 3, 8), Qt::black);  // 10..12
  p.fillRect(QRect(14, 5, 3, 8), Qt::black);  // 14..16: one empty column between
  p.fillRect(QRect(20, 5, 2, 8), Qt::black);  // 20..21: three empty columns before
  p.end();
  const PixelReader reader = readerOf(image);
  const QRectF rect(0, 0, 60, 20);
  EXPECT_EQ(inkColumnRuns(reader, nullptr, rect, 1, kBlack, kWhite),
            (std::vector<InkRun>{{10, 13}, {14, 17}, {20, 22}}));
  EXPECT_EQ(inkColumnRuns(reader, nullptr, rect, 2, kBlack, kWhite), (std::vector<InkRun>{{10, 17}, {20, 22}}));
  EXPECT_EQ(inkColumnRuns(reader, nullptr, rect, 4, kBlack, kWhite), (std::vector<InkRun>{{10, 22}}));
  EXPECT_TRUE(inkColumnRuns(reader, nullptr, QRectF(30, 0, 20, 20), 1, kBlack, kWhite).empty());
  EXPECT_TRUE(inkColumnRuns(reader, nullptr, QRectF(11, 0, 1, 20), 1, kBlack, kWhite).empty());
  // With a model the reference is the model's colour: ink that matches the model is no ink.
  const BackgroundModel black{0, 0, 60, 20, std::vector<RGB>(20, kBlack), std::vector<RGB>(20, kBlack)};
  EXPECT_TRUE(inkColumnRuns(reader, &black, rect, 1, kBlack, kWhite).empty());
}

TEST(LayoutSampling, TextShape) {
  struct Case {
    QString text;
    double factor;
    bool mostlyCJK;
  } cases[] = {
      {QStringLiteral("设置与帮助"), 0.68, true}, {QStringLiteral("OK 设置"), 0.68, true},
      {QStringLiteral("Open 设置"), 1.0, false},  {QStringLiteral("OK 设置 ABC"), 0.72, false},
      {QStringLiteral("SAVE ALL"), 0.72, false},  {QStringLiteral("Display"), 1.0, false},
      {QStringLiteral("ÉCRAN"), 0.72, false},     {QStringLiteral("Settings"), 1.0, false},
      {QStringLiteral("Close all"), 0.85, false}, {QStringLiteral("2026-12-17"), 0.85, false},
      {QStringLiteral("   "), 0.85, false},       {QStringLiteral("한국어"), 0.72, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(inkHeightFactor(c.text), c.factor);
    EXPECT_EQ(isMostlyCJK(c.text), c.mostlyCJK);
  }
  EXPECT_TRUE(isCJKCharacter(u"か"));
  EXPECT_TRUE(isCJKCharacter(u"豈"));
  EXPECT_FALSE(isCJKCharacter(u"한"));
  EXPECT_FALSE(isCJKCharacter(u"。"));
}

TEST(LayoutSampling, FillingAndSmoothingRowColours) {
  const RGB a{0.2, 0.4, 0.6, 1}, b{0.6, 0.8, 1.0, 1}, z{};
  std::vector<RGB> none{z, z};
  EXPECT_FALSE(fillMissingColors(none, {false, false}));
  EXPECT_EQ(none, (std::vector<RGB>{z, z}));

  std::vector<RGB> firstOnly{a, z, z};
  EXPECT_TRUE(fillMissingColors(firstOnly, {true, false, false}));
  EXPECT_EQ(firstOnly, (std::vector<RGB>{a, a, a}));

  std::vector<RGB> lastOnly{z, z, b};
  EXPECT_TRUE(fillMissingColors(lastOnly, {false, false, true}));
  EXPECT_EQ(lastOnly, (std::vector<RGB>{b, b, b}));

  std::vector<RGB> between{a, z, z, z, b};
  EXPECT_TRUE(fillMissingColors(between, {true, false, false, false, true}));
  EXPECT_NEAR(between[1].r, 0.3, 1e-12);
  EXPECT_NEAR(between[2].g, 0.6, 1e-12);
  EXPECT_NEAR(between[3].b, 0.9, 1e-12);
  EXPECT_EQ(between[2].a, 1);

  EXPECT_TRUE(smoothColors({}).empty());
  const auto two = smoothColors({a, b});
  EXPECT_NEAR(two[0].r, 0.4, 1e-12);
  EXPECT_NEAR(two[1].r, 0.4, 1e-12);
  const std::vector<RGB> ramp{{0, 0, 0, 1},   {0.1, 0, 0, 1}, {0.2, 0, 0, 1},
                              {0.3, 0, 0, 1}, {1.0, 0, 0, 1}, {0.5, 0, 0, 1}};
  const auto smooth = smoothColors(ramp);
  EXPECT_NEAR(smooth[0].r, 0.1, 1e-12);   // entries 0..2
  EXPECT_NEAR(smooth[2].r, 0.32, 1e-12);  // 0..4, of the unsmoothed input
  EXPECT_NEAR(smooth[5].r, 0.6, 1e-12);   // 3..5
}

}  // namespace
}  // namespace kelvane::render
