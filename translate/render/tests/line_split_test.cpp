// Line splitting: break units under the line-start and line-end rules, word boundaries, the
// proportional share of a translation over recognised lines, and the re-break for a larger scale
// (with widths of one per cell, worked out by hand, and once with a real font).
#include <QFont>

#include <gtest/gtest.h>

#include "layout_fixture.h"
#include "line_split.h"
#include "text_engine.h"

namespace kelvane::render {
namespace {

namespace split = TranslateLineSplit;

struct UnitCase {
  QString text;
  std::vector<QString> texts;
  std::vector<int> widths;
  std::vector<bool> spaceBefore;
};

QString textOf(const split::Unit& unit, const QStringList& characters) {
  return characters.mid(unit.start, unit.end - unit.start).join(QString());
}

std::set<QString> fromScalars(std::initializer_list<char32_t> scalars) {
  std::set<QString> set;
  for (const char32_t c : scalars) set.insert(QString::fromUcs4(&c, 1));
  return set;
}

TEST(LayoutLineSplit, PunctuationSetsHoldTheirCodePointsExactly) {
  EXPECT_EQ(split::noLineStart(),
            fromScalars({0xFF0C, 0x3002, 0x3001, 0xFF0E, 0x002C, 0x002E, 0x003A, 0x003B, 0xFF1A, 0xFF1B, 0xFF01,
                         0xFF1F, 0x0021, 0x003F, 0xFF09, 0x0029, 0xFF3D, 0x005D, 0xFF5D, 0x007D, 0x300D, 0x300F,
                         0x3011, 0x3009, 0x300B, 0x3015, 0x3017, 0x3019, 0x301B, 0x2019, 0x201D, 0x2026, 0x2025,
                         0x30FB, 0x30FC, 0x3005, 0x301C, 0xFF05, 0x0025, 0x3041, 0x3043, 0x3045, 0x3047, 0x3049,
                         0x3063, 0x3083, 0x3085, 0x3087, 0x308E, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30C3,
                         0x30E3, 0x30E5, 0x30E7, 0x30EE, 0x30F5, 0x30F6}));
  EXPECT_EQ(split::noLineStart().size(), 61u);
  EXPECT_EQ(split::noLineEnd(), fromScalars({0xFF08, 0x0028, 0xFF3B, 0x005B, 0xFF5B, 0x007B, 0x300C, 0x300E, 0x3010,
                                             0x3008, 0x300A, 0x3014, 0x3016, 0x3018, 0x301A, 0x2018, 0x201C}));
}

TEST(LayoutLineSplit, WideCharactersByRange) {
  const struct {
    const char16_t* character;
    bool wide;
  } cases[] = {
      {u"\u115F", true},
      {u"\u1160", false},
      {u"\u303E", true},
      {u"\u303F", false},
      {u"\u3040", false},
      {u"\u3041", true},
      {u"\uD7A3", true},
      {u"\uD7A4", false},
      {u"\uFF60", true},
      {u"\uFF61", false},
      {u"\U0001F64F", true},
      {u"\U0001F650", false},
      {u"\U0001F9FF", true},
      {u"\U0003FFFD", true},
      {u"a", false},
      // A cluster is wide when any of its scalars is: a Latin letter with a wide combining partner.
      {u"e\u3099", true},
  };
  for (const auto& c : cases) {
    const QString character = QString::fromUtf16(c.character);
    EXPECT_EQ(split::isWide(character), c.wide) << character.toStdString();
  }
}

TEST(LayoutLineSplit, BreakUnits) {
  const UnitCase cases[] = {
      {QStringLiteral("Hello, world"), {QStringLiteral("Hello,"), QStringLiteral("world")}, {6, 6}, {false, true}},
      {QStringLiteral("你好，世界。"),
       {QStringLiteral("你"), QStringLiteral("好，"), QStringLiteral("世"), QStringLiteral("界。")},
       {2, 4, 2, 4},
       {false, false, false, false}},
      {QStringLiteral("「你好」"), {QStringLiteral("「你"), QStringLiteral("好」")}, {4, 4}, {false, false}},
      // The full stop set off by a space is merged back, the space with it.
      {QStringLiteral("Hello ."), {QStringLiteral("Hello .")}, {7}, {false}},
      {QStringLiteral(" \t\n\u3000"), {}, {}, {}},
      {QString(), {}, {}, {}},
      // An emoji with its modifiers and joiners is one wide character; a flag is one narrow one.
      {QStringLiteral("a\U0001F468\u200D\U0001F469\u200D\U0001F467b \U0001F1EF\U0001F1F5!"),
       {QStringLiteral("a"), QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"), QStringLiteral("b"),
        QStringLiteral("\U0001F1EF\U0001F1F5!")},
       {1, 2, 1, 3},
       {false, false, false, true}},
      // An opening bracket at the end of a unit pulls the next unit in, across the space.
      {QStringLiteral("say ( hi"), {QStringLiteral("say"), QStringLiteral("( hi")}, {3, 5}, {false, true}},
  };
  for (const UnitCase& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const QStringList characters = split::characters(c.text);
    const std::vector<split::Unit> units = split::units(characters);
    ASSERT_EQ(units.size(), c.texts.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
      EXPECT_EQ(textOf(units[i], characters), c.texts[i]);
      EXPECT_EQ(units[i].width, c.widths[i]);
      EXPECT_EQ(units[i].spaceBefore, c.spaceBefore[i]);
      if (i > 0) {
        EXPECT_EQ(units[i].start, units[i - 1].end + (c.spaceBefore[i] ? 1 : 0));
      }
    }
  }
}

TEST(LayoutLineSplit, WordBoundariesInCharacters) {
  // ICU's dictionary splits the Han text; offsets count characters, not UTF-16 units.
  EXPECT_EQ(split::wordBoundaries(QStringLiteral("北京大学")), (std::set<qsizetype>{0, 2, 4}));
  EXPECT_EQ(split::wordBoundaries(QStringLiteral("\U0001F600 go, now")), (std::set<qsizetype>{2, 4, 6, 9}));
  EXPECT_TRUE(split::wordBoundaries(QStringLiteral(" ,. ")).empty());
}

TEST(LayoutLineSplit, SplitAcrossSourceLines) {
  const struct {
    QString text;
    QStringList sources;
    QStringList expected;
  } cases[] = {
      // Weights 4 and 2, unit widths 5, 6 and 6: the target 11.33 lies nearest the second break.
      {QStringLiteral("Hello world again"),
       {QStringLiteral("aaaa"), QStringLiteral("bb")},
       {QStringLiteral("Hello world"), QStringLiteral("again")}},
      // The target (2 cells) falls inside the word 北京: the break moves to its end.
      {QStringLiteral("北京大学"),
       {QStringLiteral("a"), QStringLiteral("bbb")},
       {QStringLiteral("北京"), QStringLiteral("大学")}},
      // Two units over three lines: one unit each, the last line empty.
      {QStringLiteral("Open file"),
       {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
       {QStringLiteral("Open"), QStringLiteral("file"), QString()}},
      {QStringLiteral(" \n "), {QStringLiteral("a"), QStringLiteral("b")}, {QString(), QString()}},
      {QStringLiteral("  Whole text  "), {QStringLiteral("a")}, {QStringLiteral("Whole text")}},
      {QStringLiteral("   "), {QStringLiteral("a")}, {QString()}},
      {QStringLiteral("anything"), {}, {}},
      // Blank source lines weigh one each.
      {QStringLiteral("one two three four"),
       {QStringLiteral(" "), QString()},
       {QStringLiteral("one two"), QStringLiteral("three four")}},
  };
  for (const auto& c : cases) EXPECT_EQ(split::split(c.text, c.sources), c.expected) << c.text.toStdString();
}

// One width unit per cell: 2 for a wide character, 1 for any other.
double cellWidth(const QString& text) {
  double width = 0;
  for (const QString& c : split::characters(text)) width += split::isWide(c) ? 2 : 1;
  return width;
}

TEST(LayoutLineSplit, RebalanceByCells) {
  const struct {
    const char* name;
    QStringList lines;
    std::vector<double> widths;
    std::optional<QStringList> expected;
  } cases[] = {
      // Now 11 and 2 cells in 6 each (scale 6/11); the best common scale is 6/8, and of the two
      // breaks that reach it the one nearer the old break wins.
      {"nearer break",
       {QStringLiteral("aa bb cc dd"), QStringLiteral("ee")},
       {6, 6},
       QStringList{QStringLiteral("aa bb cc"), QStringLiteral("dd ee")}},
      {"wide join",
       {QStringLiteral("你好世界"), QStringLiteral("吗")},
       {4, 6},
       QStringList{QStringLiteral("你好"), QStringLiteral("世界吗")}},
      // Fewer units than lines: the programme may leave lines empty.
      {"empty lines",
       {QStringLiteral("Hello world"), QString(), QString()},
       {5, 5, 5},
       QStringList{QStringLiteral("Hello"), QStringLiteral("world"), QString()}},
      {"fits already", {QStringLiteral("aa"), QStringLiteral("bb")}, {6, 6}, std::nullopt},
      {"single line", {QStringLiteral("aa bb")}, {2}, std::nullopt},
      {"count mismatch", {QStringLiteral("aa"), QStringLiteral("bb")}, {2}, std::nullopt},
      {"zero width", {QStringLiteral("aa bb"), QStringLiteral("cc")}, {2, 0}, std::nullopt},
      {"blank lines", {QStringLiteral(" "), QString()}, {2, 2}, std::nullopt},
      // A 100-cell word in 4 cells needs a scale of 0.04: below the least one tried.
      {"too long at 0.05", {QString(100, u'x'), QStringLiteral("y")}, {4, 4}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    split::WidthCache cache;
    EXPECT_EQ(split::rebalance(c.lines, c.widths, cellWidth, cache, 0.02), c.expected);
  }
}

TEST(LayoutLineSplit, RebalanceGainAndCapacityMargin) {
  // "a b" is 10.0005 wide in 10: scale 0.99995 now, 1 after moving "b" down, a gain of 0.00005.
  const QHash<QString, double> table{
      {QStringLiteral("a"), 5}, {QStringLiteral("b"), 5}, {QStringLiteral("c"), 4}, {QStringLiteral(" "), 0.0005}};
  int measured = 0;
  const split::MeasureText measure = [&](const QString& text) {
    ++measured;
    return table.value(text, 1000);
  };
  const QStringList lines{QStringLiteral("a b"), QStringLiteral("c")};
  split::WidthCache cache;
  EXPECT_EQ(split::rebalance(lines, {10, 10}, measure, cache, 0.02), std::nullopt);
  // Without a least gain the re-break is taken, and the capacities' margin of 1.0001 lets the old
  // first line stay where it was, 0.0005 over its width.
  EXPECT_EQ(split::rebalance(lines, {10, 10}, measure, cache, 0), lines);
  // Each distinct text, the space included, was measured once for both calls.
  EXPECT_EQ(measured, 4);
  EXPECT_EQ(cache.size(), 4);
}

TEST(LayoutLineSplit, RebalanceWithARealFont) {
  // Widths come from the renderer's text engine, as the line planner measures them.
  test::ensureApplication();
  ASSERT_NO_FATAL_FAILURE(test::requireLayoutFonts());
  QtTextEngine engine;
  const split::MeasureText measure = [&engine](const QString& text) {
    return engine.measure(text, 20, QFont::Normal).width;
  };

  const QStringList lines{QStringLiteral("Save the changes you made to this document before"),
                          QStringLiteral("closing")};
  const double width = measure(QStringLiteral("Save the changes you made to"));
  split::WidthCache cache;
  const std::optional<QStringList> rebroken = split::rebalance(lines, {width, width}, measure, cache, 0.02);
  ASSERT_TRUE(rebroken);
  ASSERT_EQ(rebroken->size(), 2);
  EXPECT_EQ(rebroken->join(u' '), lines.join(u' '));
  // Both new lines fit their width at a common scale clearly above the one the old lines needed.
  const double before = width / measure(lines[0]);
  const double after = std::min({1.0, width / measure((*rebroken)[0]), width / measure((*rebroken)[1])});
  EXPECT_GT(after, before + 0.02) << rebroken->join(u'|').toStdString();
}

}  // namespace
}  // namespace kelvane::render
