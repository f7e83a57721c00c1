// Line regrouping into planning paragraphs and the paragraphs' column sizes.
#include <gtest/gtest.h>

#include "line_regroup.h"

namespace kelvane::render {
namespace {

// Pairs an OCR line with its measure. Both carry the same id, so a test can change or drop the
// measure without touching the line.
struct Placed {
  KVOCRLine line;
  LineMeasure measure;
};

// A line of `size` whose ink spans x0 ... x0 + width with its baseline at `baseline`.
Placed lineOf(double x0, double width, double baseline, double size, bool inkMeasured = true) {
  // The pixel rect reaches 2 px past the ink on both sides and 0.3 x size below the baseline,
  // while the ink stops at the baseline. At size 20 the rect is 26 high and the ink 14.
  Placed p;
  p.line.id = QUuid::createUuid();
  p.line.text = QStringLiteral("line");
  p.line.pixelRect = QRectF(x0 - 2, baseline - size, width + 4, 1.3 * size);
  p.measure.line = p.line;
  p.measure.ink = QRectF(x0, baseline - 0.7 * size, width, 0.7 * size);
  p.measure.sourceSize = size;
  p.measure.baselineY = baseline;
  p.measure.inkMeasured = inkMeasured;
  return p;
}

struct Layout {
  std::vector<KVOCRLine> lines;
  LineMeasures measures;
  // Copies the lines and measures, so flags on a Placed must be set before this runs. Later
  // changes go through `measures`, where erasing an entry leaves a line without a measure.
  explicit Layout(const std::vector<Placed>& placed) {
    for (const Placed& p : placed) {
      lines.push_back(p.line);
      measures[p.line.id] = p.measure;
    }
  }
  // The paragraphs as lists of input indices, in output order.
  std::vector<std::vector<int>> groups() const {
    std::vector<std::vector<int>> out;
    for (const KVOCRParagraph& paragraph : regroupLines(lines, measures)) {
      out.emplace_back();
      // A line that is not among the inputs would give the index lines.size(), which matches no
      // expected group.
      for (const KVOCRLine& line : paragraph.lines)
        out.back().push_back(int(std::find(lines.begin(), lines.end(), line) - lines.begin()));
    }
    return out;
  }
};

using Groups = std::vector<std::vector<int>>;

TEST(LayoutRegroup, LinesOnOneRowJoinWhenCloseAndOfSimilarSize) {
  struct Case {
    const char* name;
    double secondSize, gap;
    Groups expected;
  } cases[] = {
      {"20 and 22, 33 px apart (1.5 x 22)", 22, 33, {{0, 1}}},
      {"20 and 22, 34 px apart", 22, 34, {{0}, {1}}},
      {"20 and 24 (ratio 1.2), touching", 24, 0, {{0}, {1}}},
      {"20 and 24, overlapping", 24, -10, {{0}, {1}}},
  };
  for (const auto& c : cases) {
    // The first ink ends at x = 110, so `gap` is the distance from ink to ink on a shared
    // baseline. The limit scales with the larger size: 1.5 x 22 = 33 still joins.
    const Layout layout({lineOf(10, 100, 100, 20), lineOf(110 + c.gap, 100, 100, c.secondSize)});
    EXPECT_EQ(layout.groups(), c.expected) << c.name;
  }
}

TEST(LayoutRegroup, StackedLinesJoinAtAnEvenPitch) {
  // Baselines 100, 124, 148, 182: pitch 34 is within 1.9 x 20 but over 1.3 x 24.
  const Layout four(
      {lineOf(10, 200, 100, 20), lineOf(10, 180, 124, 20), lineOf(12, 190, 148, 20), lineOf(10, 150, 182, 20)});
  EXPECT_EQ(four.groups(), (Groups{{0, 1, 2}, {3}}));
  // A pitch of 34 between two lines alone: nothing to compare it with, joined (34 <= 38).
  EXPECT_EQ(Layout({lineOf(10, 200, 100, 20), lineOf(10, 200, 134, 20)}).groups(), (Groups{{0, 1}}));
  // 39 > 1.9 x 20.
  EXPECT_EQ(Layout({lineOf(10, 200, 100, 20), lineOf(10, 200, 139, 20)}).groups(), (Groups{{0}, {1}}));
  // Overlapping by less than 30 % of the narrower ink: never linked.
  EXPECT_EQ(Layout({lineOf(10, 100, 100, 20), lineOf(81, 100, 124, 20)}).groups(), (Groups{{0}, {1}}));
  // The inks span 10 ... 110 and 79 ... 179 and share 31 of 100 px. Starting at 81 they share 29,
  // just under the limit.
  EXPECT_EQ(Layout({lineOf(10, 100, 100, 20), lineOf(79, 100, 124, 20)}).groups(), (Groups{{0, 1}}));
}

TEST(LayoutRegroup, HeadingsTiltedAndUnmeasuredLinesStandAlone) {
  // The tilted and unmeasured lines continue the body's size, left edge and pitch of 24, so
  // position alone would not keep them apart.
  Placed heading = lineOf(10, 200, 40, 30), body1 = lineOf(10, 300, 80, 20), body2 = lineOf(10, 280, 104, 20);
  Placed tilted = lineOf(10, 280, 128, 20), unmeasured = lineOf(10, 280, 152, 20);
  tilted.measure.tilted = true;
  Layout layout({heading, body1, body2, tilted, unmeasured});
  // The line stays in the input, so it must still come back, as a paragraph of its own.
  layout.measures.erase(unmeasured.line.id);
  EXPECT_EQ(layout.groups(), (Groups{{0}, {1, 2}, {3}, {4}}));
  EXPECT_TRUE(regroupLines({}, {}).empty());
}

TEST(LayoutRegroup, ParagraphsFollowTheirFirstLinesAndCoverAllTheirLines) {
  // The lower block is listed first; within it, the lower line comes first.
  const Placed low2 = lineOf(10, 200, 324, 20), low1 = lineOf(40, 150, 300, 20), high = lineOf(10, 200, 100, 20);
  const Layout layout({low2, low1, high});
  const auto paragraphs = regroupLines(layout.lines, layout.measures);
  ASSERT_EQ(paragraphs.size(), 2u);
  // Within a paragraph the lines run top to bottom (baselines 300, 324), not in input order.
  EXPECT_EQ(paragraphs[0].lines, (std::vector<KVOCRLine>{low1.line, low2.line}));
  EXPECT_EQ(paragraphs[0].pixelRect, low1.line.pixelRect.united(low2.line.pixelRect));
  EXPECT_EQ(paragraphs[1].lines, std::vector<KVOCRLine>{high.line});
  for (const auto& p : paragraphs) {
    EXPECT_TRUE(p.text.isEmpty());
    EXPECT_FALSE(p.id.isNull());
  }
  EXPECT_NE(paragraphs[0].id, paragraphs[1].id);
  // Ids are new on each call, so they cannot match paragraphs between two runs.
  EXPECT_NE(regroupLines(layout.lines, layout.measures)[0].id, paragraphs[0].id);
}

TEST(LayoutColumnSizes, ClustersShareTheirMedian) {
  const std::vector<Placed> placed = {lineOf(10, 100, 100, 20),        lineOf(10, 100, 124, 30),
                                      lineOf(10, 100, 148, 21.4),      lineOf(10, 100, 172, 20.5),
                                      lineOf(10, 100, 196, 24, false), lineOf(10, 100, 220, 40, false)};
  const Layout layout(placed);
  KVOCRParagraph paragraph;
  paragraph.lines = layout.lines;
  const auto sizes = columnSizes({paragraph}, layout.measures);
  // The measured 20, 20.5 and 21.4 form one cluster, and 30 stands alone. The unmeasured 24 takes
  // 20.5 but does not count towards it, or the median would be 20.95. The unmeasured 40 is too far
  // from both and keeps its size.
  const double expected[] = {20.5, 30, 20.5, 20.5, 20.5, 40};
  ASSERT_EQ(sizes.size(), placed.size());
  for (std::size_t i = 0; i < placed.size(); ++i) EXPECT_DOUBLE_EQ(sizes.at(placed[i].line.id), expected[i]) << i;
}

TEST(LayoutColumnSizes, UnmeasuredTiltedAndMissingLines) {
  Placed a = lineOf(10, 100, 100, 20, false), b = lineOf(10, 100, 124, 21, false), t = lineOf(10, 100, 148, 20);
  Placed gone = lineOf(10, 100, 172, 20);
  t.measure.tilted = true;
  Layout layout({a, b, t, gone});
  layout.measures.erase(gone.line.id);
  KVOCRParagraph paragraph;
  paragraph.lines = layout.lines;
  const auto sizes = columnSizes({paragraph}, layout.measures);
  // With no measured cluster to join, 20 and 21 stay as they are instead of sharing 20.5. Tilted
  // lines and lines without a measure get no entry, so a lookup by id must allow for a missing
  // one.
  EXPECT_EQ(sizes, (std::map<QUuid, double>{{a.line.id, 20}, {b.line.id, 21}}));
  // Even counts take the mean of the middle two; none gives 0.
  EXPECT_DOUBLE_EQ(median({3, 1, 4, 2}), 2.5);
  EXPECT_DOUBLE_EQ(median({}), 0);
}

}  // namespace
}  // namespace kelvane::render
