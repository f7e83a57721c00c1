// Column verdicts: rows of a paragraph, block alignment, neighbour votes, free-room alignment and
// the whole decision with its order of evidence.
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "column_verdicts.h"
#include "layout_fixture.h"

namespace kelvane::render {
namespace {

const QColor kPanel(246, 247, 249);

KVOCRLine lineAt(const QRectF& box) {
  KVOCRLine line;
  line.id = QUuid::createUuid();
  line.text = QStringLiteral("line");
  line.pixelRect = box;
  return line;
}

// A measure whose ink is `ink`, baseline at its bottom.
LineMeasure measureOf(const KVOCRLine& line, const QRectF& ink, double size) {
  LineMeasure m;
  m.line = line;
  m.ink = ink;
  m.sourceSize = size;
  m.baselineY = ink.bottom();
  m.bgColor = test::rgbOf(kPanel);
  return m;
}

TEST(LayoutVerdicts, RowsShareABaseline) {
  const KVOCRLine a = lineAt({10, 80, 100, 24}), b = lineAt({150, 84, 100, 24}), c = lineAt({300, 87, 100, 24});
  LineMeasures measures;
  measures[a.id] = measureOf(a, {10, 82, 100, 18}, 20);   // baseline 100
  measures[b.id] = measureOf(b, {150, 86, 100, 18}, 20);  // 104: within 6
  measures[c.id] = measureOf(c, {300, 89, 100, 18}, 20);  // 107: not
  const auto rows = paragraphRows({a, b, c}, measures);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].lines.size(), 2u);
  EXPECT_EQ(rows[0].rect, QRectF(10, 82, 240, 22));
  EXPECT_EQ(rows[1].lines.front().id, c.id);
  // Without measures the recognised boxes stand in: bottoms 104 and 108 with heights 24 (7.2).
  EXPECT_EQ(paragraphRows({a, b, c}, {}).size(), 1u);
}

TEST(LayoutVerdicts, BlockAlignment) {
  struct Case {
    const char* name;
    std::vector<QRectF> rows;
    std::optional<Alignment> expected;
  } cases[] = {
      {"centred 200/150/100 on x = 300",
       {{200, 0, 200, 20}, {225, 30, 150, 20}, {250, 60, 100, 20}},
       Alignment::center},
      {"left edges at 100, 101, 103", {{100, 0, 200, 20}, {101, 30, 150, 20}, {103, 60, 100, 20}}, std::nullopt},
      {"right edges at 400", {{200, 0, 200, 20}, {250, 30, 150, 20}, {300, 60, 100, 20}}, Alignment::right},
      {"ragged", {{200, 0, 200, 20}, {230, 30, 150, 20}, {150, 60, 100, 20}}, std::nullopt},
      {"one row", {{200, 0, 200, 20}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(blockAlignment(c.rows), c.expected) << c.name;
}

TEST(LayoutVerdicts, NeighbourVotes) {
  struct Case {
    const char* name;
    QRectF other;
    std::optional<ColumnVerdict> expected;
  } cases[] = {
      {"same left edge, widths 200 and 150", {100, 130, 150, 20}, ColumnVerdict::leftStack},
      {"widths 200 and 203: no vote", {100, 130, 203, 20}, std::nullopt},
      {"same centre", {125, 130, 150, 20}, ColumnVerdict::center},
      {"same right edge", {150, 130, 150, 20}, ColumnVerdict::right},
      {"more than 2.5 sizes below", {100, 171, 150, 20}, std::nullopt},
      {"no horizontal overlap", {320, 130, 150, 20}, std::nullopt},
      {"on the same row", {100, 105, 150, 20}, std::nullopt},
  };
  const KVOCRLine line = lineAt({100, 100, 200, 20});
  const LineMeasure m = measureOf(line, {100, 100, 200, 20}, 20);
  for (const auto& c : cases) {
    const LineMeasure o = measureOf(lineAt(c.other), c.other, 20);
    EXPECT_EQ(neighbourVerdict(m, {&m, &o}), c.expected) << c.name;
  }
  // The nearer line above decides over a farther one, and leftStack wins over any other vote.
  const LineMeasure near = measureOf(lineAt({150, 70, 150, 20}), {150, 70, 150, 20}, 20);
  const LineMeasure far = measureOf(lineAt({100, 50, 150, 20}), {100, 50, 150, 20}, 20);
  const LineMeasure below = measureOf(lineAt({100, 130, 150, 20}), {100, 130, 150, 20}, 20);
  EXPECT_EQ(neighbourVerdict(m, {&far, &near}), ColumnVerdict::right);
  EXPECT_EQ(neighbourVerdict(m, {&near, &below}), ColumnVerdict::leftStack);
}

TEST(LayoutVerdicts, FreeRoomAlignmentAtSize20) {
  using enum FreeStop;
  struct Case {
    FreeRun left, right;
    std::optional<Alignment> expected;
  } cases[] = {
      {{40, edge}, {44, edge}, Alignment::center},
      {{40, edge}, {60, edge}, std::nullopt},
      {{5, edge}, {5, edge}, std::nullopt},  // under 0.3 sizes on a side
      {{300, boundary}, {310, boundary}, Alignment::center},
      {{300, boundary}, {340, boundary}, std::nullopt},
      {{100, glyph}, {10, edge}, Alignment::right},
      {{100, obstacle}, {10, edge}, Alignment::right},
      {{100, boundary}, {10, edge}, std::nullopt},
      {{100, edge}, {10, edge}, Alignment::right},  // edge on the left beyond 2 sizes
      {{38, edge}, {5, edge}, std::nullopt},        // an edge on the left needs more than 2 sizes
      {{100, glyph}, {10, glyph}, std::nullopt},
      {{100, glyph}, {10, obstacle}, std::nullopt},
      {{100, glyph}, {10, limit}, std::nullopt},
  };
  const LineMeasure m = measureOf(lineAt({100, 100, 200, 20}), {100, 100, 200, 20}, 20);
  for (const auto& c : cases)
    EXPECT_EQ(freeRoomAlignment(m, c.left, c.right), c.expected)
        << c.left.distance << "/" << int(c.left.stop) << " " << c.right.distance << "/" << int(c.right.stop);
}

TEST(LayoutVerdicts, EvidenceInItsOrder) {
  // A 600 x 300 panel. Paragraph 1: a centred block of three rows (one line without a measure).
  // Paragraph 2: a left-aligned block of two rows. Paragraph 3: a lone line centred between two
  // borders. Paragraph 4: a lone line with a hint.
  QImage image = test::background(QSize(600, 300), kPanel);
  {
    QPainter p(&image);
    p.fillRect(QRect(0, 240, 200, 30), QColor(60, 60, 60));
    p.fillRect(QRect(300, 240, 200, 30), QColor(60, 60, 60));
  }
  const auto reader = PixelReader::fromImage(image);
  const KVOCRLine c1 = lineAt({200, 10, 200, 20}), c2 = lineAt({225, 40, 150, 20}), c3 = lineAt({250, 70, 100, 20});
  const KVOCRLine l1 = lineAt({20, 130, 200, 20}), l2 = lineAt({20, 160, 120, 20});
  const KVOCRLine lone = lineAt({230, 245, 40, 20});
  const KVOCRLine hinted = lineAt({400, 130, 100, 20});
  LineMeasures measures;
  for (const KVOCRLine* l : {&c1, &c2, &l1, &l2, &lone, &hinted}) measures[l->id] = measureOf(*l, l->pixelRect, 20);
  const std::vector<KVOCRParagraph> paragraphs{
      {QUuid::createUuid(), {}, {c1, c2, c3}, {}},
      {QUuid::createUuid(), {}, {l1, l2}, {}},
      {QUuid::createUuid(), {}, {lone}, {}},
      {QUuid::createUuid(), {}, {hinted}, {}},
  };
  std::vector<LineRect> rects;
  for (const auto& p : paragraphs)
    for (const auto& l : p.lines) rects.push_back({l.id, l.pixelRect});
  FreeRoomCache cache;
  const Alignments hints{{hinted.id, Alignment::right}};
  const Alignments result = columnAlignments(paragraphs, measures, hints, cache, rects, *reader);
  EXPECT_EQ(result.at(c1.id), Alignment::center);
  EXPECT_EQ(result.at(c3.id), Alignment::center);   // no measure, but in the centred block
  EXPECT_EQ(result.at(l1.id), Alignment::natural);  // the neighbours share their left edge
  EXPECT_EQ(result.at(l2.id), Alignment::natural);
  EXPECT_EQ(result.at(lone.id), Alignment::center);  // 30 px of panel on both sides, then borders
  EXPECT_EQ(result.at(hinted.id), Alignment::right);
  // Free room was scanned for the lone line only (the hinted line had its entry already).
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.contains(lone.id));
  EXPECT_EQ(cache.at(lone.id).left, (FreeRun{30, FreeStop::edge}));
  // A tilted measure is no evidence: the lone line keeps its free-room verdict, the left block
  // without its second row's measure has no neighbour vote for its first row.
  LineMeasures tilted = measures;
  tilted[l2.id].tilted = true;
  FreeRoomCache again;
  const Alignments second = columnAlignments(paragraphs, tilted, {}, again, rects, *reader);
  EXPECT_FALSE(second.contains(l1.id));
  EXPECT_FALSE(second.contains(l2.id));
}

}  // namespace
}  // namespace kelvane::render
