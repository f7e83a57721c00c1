// Line planning: the paragraph scale, placing a line (compression, baseline, anchors, keeping it
// inside the image), tilted lines, background patches, and whole planning runs over drawn
// captures measured with the fake text engine (texts, erasures, untouched lines, reflow).
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "layout_fixture.h"
#include "line_plan.h"

namespace kelvane::render {
namespace {

using test::drawText;
using test::rgbOf;

TEST(LayoutPlanScale, SmallestRatioUnderOneSetsTheParagraphScale) {
  struct Case {
    std::vector<double> ratios;
    double scale;
  } cases[] = {
      {{0.7, 0.9, 1.4}, 0.7}, {{0.6}, 0.6},    {{0.5, 0.8}, 0.6}, {{0.48}, 0.6},    {{0.3}, 0.375},
      {{0.2, 0.9}, 0.35},     {{1.0, 2.0}, 1}, {{}, 1},           {{0.999}, 0.999},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(paragraphScale(c.ratios), c.scale) << c.ratios.front();
}

// A measure of a line whose ink box is `ink`, baseline at its bottom, measured size `size`.
LineMeasure measureAt(const QRectF& ink, double size) {
  LineMeasure m;
  m.line.id = QUuid::createUuid();
  m.line.text = QStringLiteral("source");
  m.line.pixelRect = ink.adjusted(-3, -2, 3, 2);
  m.eraseRect = m.line.pixelRect.adjusted(-3, -3, 3, 3);
  m.ink = ink;
  m.inkMeasured = true;
  m.sourceSize = size;
  m.baselineY = ink.bottom();
  m.fg = {0.1, 0.2, 0.3, 1};
  m.bgColor = {0.9, 0.9, 0.9, 1};
  return m;
}

// With the fake engine "abcd" at size 20 inks x = 1 ... 39 from its origin (width 38), 14 up; the
// cases give the ink box's left and width.
TEST(LayoutPlacement, CompressionBaselineAndAnchors) {
  FakeTextEngine engine;
  const QRectF ink(100, 90, 50, 10);
  struct Case {
    const char* name;
    Draft draft;
    double scale;
    bool rtl;
    double hScale, fontSize, baselineY;
    QRectF inkRect;
  } cases[] = {
      {"fits: unscaled, left on the ink", {20, 38, 38, Alignment::natural}, 1, false, 1, 20, 100, {100, 90, 38, 10}},
      {"half a pixel over: not compressed",
       {20, 37.5, 38, Alignment::natural},
       1,
       false,
       1,
       20,
       100,
       {100, 90, 38, 10}},
      {"compressed to its room", {20, 34.2, 38, Alignment::natural}, 1, false, 0.9, 20, 100, {100, 90, 34.2, 10}},
      {"never under 0.8", {20, 20, 38, Alignment::natural}, 1, false, 0.8, 20, 100, {100, 90, 30.4, 10}},
      {"scaled to 0.5: baseline up 3.5", {20, 19, 38, Alignment::natural}, 0.5, false, 1, 10, 96.5, {100, 91.5, 19, 5}},
      {"a column size above the source: down 1.4",
       {24, 60, 45.6, Alignment::natural},
       1,
       false,
       1,
       24,
       101.4,
       {100, 89.4, 45.6, 12}},
      {"centred on the ink", {20, 38, 38, Alignment::center}, 1, false, 1, 20, 100, {106, 90, 38, 10}},
      {"right on the ink", {20, 38, 38, Alignment::right}, 1, false, 1, 20, 100, {112, 90, 38, 10}},
      {"natural, right-to-left target: right",
       {20, 38, 38, Alignment::natural},
       1,
       true,
       1,
       20,
       100,
       {112, 90, 38, 10}},
      {"centre stays centred right-to-left", {20, 38, 38, Alignment::center}, 1, true, 1, 20, 100, {106, 90, 38, 10}},
  };
  for (const auto& c : cases) {
    const LinePlan plan = placeLine(measureAt(ink, 20), QStringLiteral("abcd"), c.draft, c.scale, 400, c.rtl, engine);
    const Placement& p = plan.placement;
    EXPECT_NEAR(p.hScale, c.hScale, 1e-9) << c.name;
    EXPECT_NEAR(p.fontSize, c.fontSize, 1e-9) << c.name;
    EXPECT_NEAR(p.baselineY, c.baselineY, 1e-9) << c.name;
    // "abcd" inks 0.7 of the size above the baseline ("b" and "d"), nothing below.
    const QRectF expected(c.inkRect.left(), c.baselineY - 0.7 * c.fontSize, c.inkRect.width(), 0.7 * c.fontSize);
    for (double got : {p.inkRect.left() - expected.left(), p.inkRect.top() - expected.top(),
                       p.inkRect.width() - expected.width(), p.inkRect.height() - expected.height()})
      EXPECT_NEAR(got, 0, 1e-9) << c.name;
    // The ink lands where the origin and the compression put it.
    const GlyphBounds b = engine.measure(QStringLiteral("abcd"), p.fontSize, p.weight).ink;
    EXPECT_NEAR(p.originX + b.minX * p.hScale, p.inkRect.left(), 1e-9) << c.name;
    EXPECT_NEAR(p.width, engine.measure(QStringLiteral("abcd"), p.fontSize, p.weight).width * p.hScale, 1e-9);
    EXPECT_EQ(p.alignment, c.draft.align);
    ASSERT_TRUE(plan.typeset);
    EXPECT_EQ(plan.typeset->color, (RGB{0.1, 0.2, 0.3, 1}));
    EXPECT_FALSE(plan.tilted);
  }
}

// The room of a line whose ink spans x = 100 ... 150, at size 20, from the free runs beside it.
TEST(LayoutPlacement, RoomBesideALineByStopAndAlignment) {
  const LineMeasure m = measureAt(QRectF(100, 90, 50, 10), 20);
  const LineMeasure wide = measureAt(QRectF(60, 60, 200, 10), 20);
  const ParagraphGroup alone{{&m}, false};
  const ParagraphGroup rows{{&m, &wide}, true};  // the block spans 60 ... 260
  const auto run = [](double d, FreeStop stop) { return FreeRun{d, stop}; };
  struct Case {
    const char* name;
    FreeRoom room;
    Alignment align;
    bool rtl;
    const ParagraphGroup* group;
    double width;
  } cases[] = {
      // glyph / obstacle: (d - 0.8 s) / 2; boundary / limit: d - 0.6 s; edge: d - max(0.4 s, 0.4 d).
      {"glyph on the right",
       {run(0, FreeStop::glyph), run(40, FreeStop::glyph)},
       Alignment::natural,
       false,
       &alone,
       62},
      {"obstacle", {run(0, FreeStop::glyph), run(40, FreeStop::obstacle)}, Alignment::natural, false, &alone, 62},
      {"boundary", {run(0, FreeStop::glyph), run(40, FreeStop::boundary)}, Alignment::natural, false, &alone, 78},
      {"limit", {run(0, FreeStop::glyph), run(40, FreeStop::limit)}, Alignment::natural, false, &alone, 78},
      {"edge near: 0.4 s", {run(0, FreeStop::glyph), run(15, FreeStop::edge)}, Alignment::natural, false, &alone, 57},
      {"edge far: 0.4 d", {run(0, FreeStop::glyph), run(40, FreeStop::edge)}, Alignment::natural, false, &alone, 74},
      {"too close: nothing",
       {run(0, FreeStop::glyph), run(10, FreeStop::glyph)},
       Alignment::natural,
       false,
       &alone,
       50},
      {"natural grows right only",
       {run(90, FreeStop::boundary), run(0, FreeStop::glyph)},
       Alignment::natural,
       false,
       &alone,
       50},
      {"right grows left",
       {run(40, FreeStop::boundary), run(90, FreeStop::boundary)},
       Alignment::right,
       false,
       &alone,
       78},
      {"natural right-to-left grows left",
       {run(40, FreeStop::boundary), run(90, FreeStop::boundary)},
       Alignment::natural,
       true,
       &alone,
       78},
      {"centre: twice the smaller side",
       {run(40, FreeStop::boundary), run(90, FreeStop::boundary)},
       Alignment::center,
       false,
       &alone,
       106},
      // Several rows: at most max(0.5 s, 0.2 x 200) = 40 past the block's right edge 260.
      {"several rows: capped past the block",
       {run(0, FreeStop::glyph), run(300, FreeStop::limit)},
       Alignment::natural,
       false,
       &rows,
       200},
      // Leftward the block starts at 60: at most 40 before it, 100 - (60 - 40) = 80.
      {"several rows, leftward",
       {run(300, FreeStop::limit), run(0, FreeStop::glyph)},
       Alignment::right,
       false,
       &rows,
       130},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(availableWidth(m, c.align, c.rtl, *c.group, c.room, 20), c.width, 1e-9) << c.name;
}

TEST(LayoutPlacement, KeptInsideTheImageWhenItFits) {
  FakeTextEngine engine;
  struct Case {
    const char* name;
    QRectF ink;
    Alignment align;
    double imageWidth, left;
  } cases[] = {
      {"would start at -20: moved to x = 1", {-20, 90, 38, 10}, Alignment::natural, 400, 1},
      {"centred past the right edge: ends at W - 1", {380, 90, 38, 10}, Alignment::center, 400, 361},
      {"exactly W - 2 wide: still moved", {380, 90, 38, 10}, Alignment::natural, 40, 1},
      {"wider than W - 2: left as anchored", {-20, 90, 38, 10}, Alignment::natural, 39, -20},
  };
  for (const auto& c : cases) {
    const Placement p = placeLine(measureAt(c.ink, 20), QStringLiteral("abcd"), {20, 38, 38, c.align}, 1,
                                  int(c.imageWidth), false, engine)
                            .placement;
    EXPECT_NEAR(p.inkRect.left(), c.left, 1e-9) << c.name;
  }
}

TEST(LayoutPlacement, TiltedLinesAreSizedFromTheirBox) {
  FakeTextEngine engine;
  struct Case {
    const char* name;
    QRectF rect;
    QString text;
    Alignment align;
    bool rtl;
    double size, originX;
  } cases[] = {
      // 0.86 x 20 = 17.2; "abcd" advances 2 x 17.2.
      {"room to spare, left", {100, 80, 200, 20}, QStringLiteral("abcd"), Alignment::natural, false, 17.2, 100},
      {"right", {100, 80, 200, 20}, QStringLiteral("abcd"), Alignment::right, false, 17.2, 300 - 34.4},
      {"natural right-to-left", {100, 80, 200, 20}, QStringLiteral("abcd"), Alignment::natural, true, 17.2, 300 - 34.4},
      {"centred", {100, 80, 200, 20}, QStringLiteral("abcd"), Alignment::center, false, 17.2, 200 - 17.2},
      // 8 characters at 17.2 advance 68.8 in 55 px: 17.2 x 55 / 68.8 = 13.75.
      {"narrower box: smaller", {100, 80, 55, 20}, QStringLiteral("abcdefgh"), Alignment::natural, false, 13.75, 100},
      {"never under half", {100, 80, 10, 20}, QStringLiteral("abcdefgh"), Alignment::natural, false, 8.6, 100},
      {"a low box: 6 at least, then half",
       {100, 80, 1, 4},
       QStringLiteral("abcdefgh"),
       Alignment::natural,
       false,
       3,
       100},
  };
  for (const auto& c : cases) {
    LineMeasure m = measureAt(c.rect, 20);
    m.line.pixelRect = c.rect;
    m.line.angle = 0.1;
    m.tilted = true;
    const LinePlan plan = planTiltedLine(m, c.text, c.rtl, c.align, engine);
    const Placement& p = plan.placement;
    EXPECT_NEAR(p.fontSize, c.size, 1e-9) << c.name;
    EXPECT_NEAR(p.originX, c.originX, 1e-9) << c.name;
    // Ascent 0.9 and descent 0.25 of the size, centred in the box.
    EXPECT_NEAR(p.baselineY, c.rect.bottom() - (c.rect.height() - 1.15 * c.size) / 2 - 0.25 * c.size, 1e-9) << c.name;
    EXPECT_TRUE(plan.tilted);
    EXPECT_FALSE(plan.bgPatch);
    EXPECT_DOUBLE_EQ(plan.angle, 0.1);
    EXPECT_EQ(p.hScale, 1);
    EXPECT_FALSE(p.measuredByInk);
    EXPECT_EQ(p.color, (RGB{0, 0, 0, 1}));
    ASSERT_TRUE(plan.typeset);
    EXPECT_EQ(plan.typeset->color, m.fg);
  }
}

TEST(LayoutPlacement, TiltThreshold) {
  const auto lineOf = [](const char* text, double angle) {
    KVOCRLine l;
    l.text = QString::fromUtf8(text);
    l.angle = angle;
    return l;
  };
  struct Case {
    const char* name;
    std::vector<KVOCRLine> lines;
    double threshold;
  } cases[] = {
      {"no line of 4 characters", {lineOf("abc", 0), lineOf("设置了", 0.001)}, 0.035},
      {"median 0.01", {lineOf("abcd", 0.01), lineOf("abcd", -0.3), lineOf("abcd", 0.005)}, 0.12},
      {"median 0.02", {lineOf("abcd", 0.02), lineOf("abcd", -0.3), lineOf("abcd", 0.005)}, 0.035},
      // The upper middle of an even count: 0.005, 0.01 | 0.03, 0.3.
      {"even count", {lineOf("abcd", 0.01), lineOf("abcd", 0.3), lineOf("abcd", 0.005), lineOf("abcd", 0.03)}, 0.035},
      {"short lines do not count", {lineOf("abcd", 0.01), lineOf("ab", 0.5), lineOf("ab", 0.5)}, 0.12},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(tiltThreshold(c.lines), c.threshold) << c.name;
}

TEST(LayoutPlacement, PatchesGradeEachRowAndRound) {
  BackgroundModel model{10, 20, 3, 2, {{0, 0, 0, 1}, {0.2, 0.4, 0.6, 0.5}}, {{1, 0.5, 1, 1}, {0.2, 0.4, 0.6, 1}}};
  const auto patch = makePatch(model);
  ASSERT_TRUE(patch);
  EXPECT_EQ(patch->rect, QRect(10, 20, 3, 2));
  const QImage image = patch->image.convertToFormat(QImage::Format_RGBA8888);
  const auto pixel = [&](int x, int y) {
    const uchar* p = image.constScanLine(y) + 4 * x;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // 0.25 x 255 + 0.5 = 64.25 -> 64; 0.5 x 255 + 0.5 = 128.
  EXPECT_EQ(pixel(0, 0), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(1, 0), (std::array<int, 4>{128, 64, 128, 255}));
  EXPECT_EQ(pixel(2, 0), (std::array<int, 4>{255, 128, 255, 255}));
  // A flat row; the model's alpha is not used.
  for (int x = 0; x < 3; ++x) EXPECT_EQ(pixel(x, 1), (std::array<int, 4>{51, 102, 153, 255}));
  // One column: the step's denominator is 1 and the row is its left colour.
  const auto one = makePatch({0, 0, 1, 2, {{1, 0, 0, 1}, {0, 1, 0, 1}}, {{0, 0, 1, 1}, {0, 0, 1, 1}}});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->image.pixelColor(0, 0), QColor(255, 0, 0));
  EXPECT_EQ(one->image.pixelColor(0, 1), QColor(0, 255, 0));
  EXPECT_FALSE(makePatch({0, 0, 0, 2, {{1, 0, 0, 1}, {0, 1, 0, 1}}, {{0, 0, 1, 1}, {0, 0, 1, 1}}}));
}

// A light capture with lines drawn by the fake engine (boxes), measured back by the same engine.
struct DrawnScreen {
  QImage image = test::background({480, 260}, QColor(250, 250, 250));
  FakeTextEngine engine;
  std::vector<KVOCRLine> lines;
  std::vector<QRectF> inks;

  const KVOCRLine& add(const QString& text, QPointF origin, double size = 20, double angleDegrees = 0) {
    test::TextSpec spec;
    spec.text = text;
    spec.size = size;
    spec.origin = origin;
    spec.angleDegrees = angleDegrees;
    spec.fg = QColor(20, 20, 20);
    const test::DrawnLine drawn = drawText(image, engine, spec);
    lines.push_back(drawn.line);
    inks.push_back(drawn.ink);
    return lines.back();
  }
  // One paragraph of all lines unless `split` names where the second starts.
  std::vector<LinePlan> plan(const LineTranslations& translations, std::vector<std::vector<QUuid>> units = {},
                             bool rtl = false, std::size_t split = 0) {
    const auto reader = PixelReader::fromImage(image);
    EXPECT_TRUE(reader);
    PlanRequest request;
    request.paragraphs.resize(split ? 2 : 1);
    for (std::size_t i = 0; i < lines.size(); ++i)
      request.paragraphs[split && i >= split ? 1 : 0].lines.push_back(lines[i]);
    request.translations = translations;
    request.rightToLeft = rtl;
    request.reflowUnits = std::move(units);
    request.regroup = split == 0;
    return planLines(*reader, image.width(), image.height(), request, engine);
  }
};

QStringList textsOf(const std::vector<LinePlan>& plans) {
  QStringList out;
  for (const LinePlan& p : plans) out << (p.placement.eraseOnly ? QStringLiteral("<erase>") : p.placement.text);
  return out;
}

TEST(LayoutPlanRun, WhatChangesAndWhatStays) {
  DrawnScreen screen;
  const KVOCRLine a = screen.add(QStringLiteral("Open file"), {40, 60});
  const KVOCRLine b = screen.add(QStringLiteral("café latte"), {40, 120});
  const KVOCRLine c = screen.add(QStringLiteral("Close"), {40, 180});
  EXPECT_TRUE(screen.plan({}).empty());
  // All blank: nothing is erased either.
  EXPECT_TRUE(screen.plan({{a.id, QStringLiteral("  \n")}, {b.id, QString()}}).empty());
  // Equal up to whitespace and composition: untouched.
  const QString decomposed = QStringLiteral(" cafe\u0301 latte\n");
  EXPECT_TRUE(screen.plan({{b.id, decomposed}}).empty());
  const auto plans = screen.plan({{a.id, QStringLiteral(" Datei öffnen ")}, {b.id, decomposed}, {c.id, QString()}});
  EXPECT_EQ(textsOf(plans), (QStringList{QStringLiteral("Datei öffnen"), QStringLiteral("<erase>")}));
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0].placement.lineID, a.id);
  EXPECT_EQ(plans[1].placement.lineID, c.id);
  // An erase-only line draws nothing and covers its source.
  EXPECT_FALSE(plans[1].typeset);
  EXPECT_EQ(plans[1].placement.fontSize, 0);
  EXPECT_TRUE(plans[1].placement.inkRect.isEmpty());
  EXPECT_TRUE(plans[1].eraseRect.contains(c.pixelRect));
  // The text line is set in the colour measured from the capture.
  EXPECT_NEAR(plans[0].typeset->color.r, 20 / 255.0, 0.04);
  EXPECT_NEAR(plans[0].placement.background.r, 250 / 255.0, 0.01);
}

TEST(LayoutPlanRun, NaturalLinesEndOnTheRightForARightToLeftTarget) {
  DrawnScreen screen;
  const KVOCRLine a = screen.add(QStringLiteral("Settings"), {40, 100});
  const QString translation = QStringLiteral("abcdefghijklmn");
  const auto ltr = screen.plan({{a.id, translation}});
  const auto rtl = screen.plan({{a.id, translation}}, {}, true);
  ASSERT_EQ(ltr.size(), 1u);
  ASSERT_EQ(rtl.size(), 1u);
  EXPECT_EQ(rtl[0].placement.alignment, Alignment::natural);
  const QRectF source = ltr[0].placement.sourceInk;
  EXPECT_NEAR(ltr[0].placement.inkRect.left(), source.left(), 1e-6);
  EXPECT_NEAR(rtl[0].placement.inkRect.right(), source.right(), 1e-6);
  // Longer than its source: it grew into the free room on its own side.
  EXPECT_GT(ltr[0].placement.inkRect.right(), source.right() + 10);
  EXPECT_LT(rtl[0].placement.inkRect.left(), source.left() - 10);
}

TEST(LayoutPlanRun, ReflowUnitsAndTheirRefusals) {
  // Two stacked lines of one paragraph; the first translation is far too long for its line and the
  // second short: re-broken, the words spread over both lines.
  const QString longer = QStringLiteral("aaa bbb ccc ddd eee fff ggg hhh");
  const QString shorter = QStringLiteral("iii");
  const auto run = [&](const std::function<void(DrawnScreen&, std::vector<QUuid>&, LineTranslations&)>& change,
                       std::size_t split = 0) {
    DrawnScreen screen;
    const KVOCRLine a = screen.add(QStringLiteral("the first line"), {40, 60});
    const KVOCRLine b = screen.add(QStringLiteral("the second line"), {40, 84});
    std::vector<QUuid> unit{a.id, b.id};
    LineTranslations translations{{a.id, longer}, {b.id, shorter}};
    change(screen, unit, translations);
    return textsOf(screen.plan(translations, {unit}, false, split));
  };
  const QStringList reflowed = run([](DrawnScreen&, std::vector<QUuid>&, LineTranslations&) {});
  ASSERT_EQ(reflowed.size(), 2);
  EXPECT_NE(reflowed, (QStringList{longer, shorter}));
  EXPECT_EQ(reflowed.join(u' '), longer + u' ' + shorter);
  struct Refusal {
    const char* name;
    std::function<void(DrawnScreen&, std::vector<QUuid>&, LineTranslations&)> change;
    std::size_t split = 0;
    QStringList expected;
  } refusals[] = {
      {"a unit of one line",
       [](DrawnScreen&, std::vector<QUuid>& u, LineTranslations&) { u.pop_back(); },
       0,
       {longer, shorter}},
      {"lines of two planning paragraphs",
       [](DrawnScreen&, std::vector<QUuid>&, LineTranslations&) {},
       1,
       {longer, shorter}},
      {"a line without a measure",
       [](DrawnScreen& s, std::vector<QUuid>&, LineTranslations&) { s.lines[1].pixelRect.setHeight(1); },
       0,
       {longer}},
      {"a line whose translation is its text",
       [](DrawnScreen& s, std::vector<QUuid>&, LineTranslations& t) { t[s.lines[1].id] = s.lines[1].text; },
       0,
       {longer}},
      {"a tilted line",
       [](DrawnScreen& s, std::vector<QUuid>&, LineTranslations&) { s.lines[1].angle = 0.3; },
       0,
       {longer, shorter}},
  };
  for (const auto& r : refusals) EXPECT_EQ(run(r.change, r.split), r.expected) << r.name;
}

TEST(LayoutPlanRun, AnEmptyReflowPieceOnlyErasesItsLine) {
  // A narrow first line with a filled box 10 px right of its ink, and a wide second line whose
  // translation is blank: the first line's translation only fits the second line, and the first
  // line is left wiped.
  DrawnScreen screen;
  const KVOCRLine a = screen.add(QStringLiteral("tiny"), {40, 60});
  const KVOCRLine b = screen.add(QStringLiteral("a rather long second line"), {40, 88});
  QPainter(&screen.image).fillRect(QRectF(screen.inks[0].right() + 10, 43, 60, 20), QColor(60, 110, 200));
  const auto plans = screen.plan({{a.id, QStringLiteral("wwwwwwwwwwww")}, {b.id, QStringLiteral(" ")}}, {{a.id, b.id}});
  EXPECT_EQ(textsOf(plans), (QStringList{QStringLiteral("<erase>"), QStringLiteral("wwwwwwwwwwww")}));
  // Without the unit, the first line keeps its text, squeezed, and the second is wiped.
  EXPECT_EQ(textsOf(screen.plan({{a.id, QStringLiteral("wwwwwwwwwwww")}, {b.id, QStringLiteral(" ")}})),
            (QStringList{QStringLiteral("wwwwwwwwwwww"), QStringLiteral("<erase>")}));
}

}  // namespace
}  // namespace kelvane::render
