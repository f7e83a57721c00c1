// Reading blocks: rows joined by their gap, stacks joined at an even line spacing, heights that
// keep blocks apart, and the reading order (also where it is not transitive).
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>

#include "reading_blocks.h"

namespace kelvane::render {
namespace {

// A line named `text` whose rectangle has its left edge at x, its centre at y.
KVOCRLine line(const char* text, double x, double y, double width, double height) {
  KVOCRLine l;
  l.id = QUuid::createUuid();
  l.text = QString::fromUtf8(text);
  l.pixelRect = QRectF(x, y - height / 2, width, height);
  return l;
}

// The blocks as their lines' texts, blocks joined by "|": "a b|c".
QString names(const std::vector<ReadingBlock>& blocks) {
  QStringList parts;
  for (const ReadingBlock& block : blocks) {
    QStringList texts;
    for (const KVOCRLine& l : block) texts << l.text;
    parts << texts.join(u' ');
  }
  return parts.join(u'|');
}

TEST(LayoutReadingBlocks, Grouping) {
  const struct {
    const char* name;
    std::vector<KVOCRLine> lines;
    const char* blocks;
  } cases[] = {
      {"empty", {}, ""},
      {"single", {line("a", 0, 0, 50, 20)}, "a"},
      // 30 = 1.5 x 20 still joins a row; 31 does not.
      {"row gap 30", {line("b", 80, 0, 50, 20), line("a", 0, 0, 50, 20)}, "a b"},
      {"row gap 31", {line("a", 0, 0, 50, 20), line("b", 81, 0, 50, 20)}, "a|b"},
      {"row heights 20 and 26", {line("a", 0, 0, 50, 20), line("b", 60, 0, 50, 26)}, "a|b"},
      // Centres 0.3 x the taller height apart are one row (and, side by side, one block).
      {"row at 0.3 height", {line("a", 0, 0, 50, 20), line("b", 60, 6, 50, 20)}, "a b"},
      // Spacings 24, 24 and 34: 34 passes the closeness test (36.19) but is more than 1.3 x 24.
      {"four stacked",
       {line("d", 0, 82, 100, 20), line("b", 0, 24, 100, 20), line("a", 0, 0, 100, 20), line("c", 0, 48, 100, 20)},
       "a b c|d"},
      // Two columns: nothing joins across, and the blocks come out left to right.
      {"two columns",
       {line("r2", 300, 24, 100, 20), line("l1", 0, 0, 100, 20), line("r1", 300, 0, 100, 20),
        line("l2", 0, 24, 100, 20), line("l3", 0, 48, 100, 20)},
       "l1 l2 l3|r1 r2"},
      // The line below overlaps the narrower width by 29 %: never linked.
      {"small overlap", {line("a", 0, 0, 100, 20), line("b", 71, 24, 100, 20)}, "a|b"},
      {"overlap 30 %", {line("a", 0, 0, 100, 20), line("b", 70, 24, 100, 20)}, "a b"},
      // A heading 1.3 times as tall as the body under it stays a block of its own.
      {"heading", {line("h", 0, 0, 100, 26), line("p1", 0, 30, 100, 20), line("p2", 0, 54, 100, 20)}, "h|p1 p2"},
      // Lines far apart vertically (more than 1.81 x their height) are separate blocks.
      {"far below", {line("a", 0, 0, 100, 20), line("b", 0, 37, 100, 20)}, "a|b"},
  };
  for (const auto& c : cases) EXPECT_EQ(names(readingBlocks(c.lines)), QString::fromUtf8(c.blocks)) << c.name;
}

TEST(LayoutReadingBlocks, EveryLineInExactlyOneBlock) {
  std::vector<KVOCRLine> lines;
  for (int i = 0; i < 40; ++i)
    lines.push_back(line(QByteArray::number(i).constData(), (i * 37) % 300, (i * 53) % 400, 40 + i % 50, 12 + i % 9));
  std::vector<QUuid> seen;
  for (const ReadingBlock& block : readingBlocks(lines)) {
    ASSERT_FALSE(block.empty());
    for (const KVOCRLine& l : block) seen.push_back(l.id);
  }
  std::vector<QUuid> expected;
  for (const KVOCRLine& l : lines) expected.push_back(l.id);
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
}

TEST(LayoutReadingBlocks, CyclicOrderIsTheSameOnEveryRun) {
  // a and b share a row (a is tall), b reads before c (rows), c before a (same row as the tall a,
  // further left): a < b < c < a. Heights keep all three apart.
  const KVOCRLine a = line("a", 10, 0, 5, 40);
  const KVOCRLine b = line("b", 20, 8, 5, 10);
  const KVOCRLine c = line("c", 0, 16, 5, 10);
  ASSERT_TRUE(readsBeforeInReadingOrder(a, b));
  ASSERT_TRUE(readsBeforeInReadingOrder(b, c));
  ASSERT_TRUE(readsBeforeInReadingOrder(c, a));

  const struct {
    std::vector<KVOCRLine> input;
    const char* order;
  } cases[] = {
      {{a, b, c}, "a|b|c"},
      {{c, b, a}, "b|c|a"},
      {{b, a, c}, "a|b|c"},
  };
  for (const auto& k : cases) {
    for (int run = 0; run < 20; ++run) EXPECT_EQ(names(readingBlocks(k.input)), QString::fromUtf8(k.order));
    std::vector<KVOCRLine> sorted = k.input;
    sortInReadingOrder(sorted);
    QStringList texts;
    for (const KVOCRLine& l : sorted) texts << l.text;
    EXPECT_EQ(texts.join(u'|'), QString::fromUtf8(k.order));
  }
}

}  // namespace
}  // namespace kelvane::render
