// Translation units and write-back: which blocks are translated line by line, the system engine's
// units and reflowed blocks, and writing texts back per line (with a translation shared over lines).
#include <gtest/gtest.h>

#include "translation_units.h"

namespace kelvane::render {
namespace {

// Decodes the literals as UTF-8, so that the Chinese and Japanese samples arrive as characters and
// not as bytes. An empty initializer gives an empty QStringList, the case of no lines at all.
QStringList list(std::initializer_list<const char*> texts) {
  QStringList result;
  for (const char* t : texts) result << QString::fromUtf8(t);
  return result;
}

// One paragraph of lines stacked 24 pixels apart, 20 high and 400 wide: one reading block.
KVOCRParagraph stacked(const QStringList& texts, double top = 0) {
  KVOCRParagraph paragraph;
  // Ids are random on each call, so two paragraphs of equal texts never share keys. An expected
  // map has to be built from the very paragraph that is passed to the code under test.
  paragraph.id = QUuid::createUuid();
  for (const QString& text : texts) {
    KVOCRLine line;
    line.id = QUuid::createUuid();
    line.text = text;
    // The line's index is the number of lines already stored, so this must run before the
    // push_back. With top 0 the lines start at 0, 24, 48, leaving 4 pixels between one line's
    // bottom and the next line's top.
    line.pixelRect = QRectF(0, top + 24.0 * static_cast<double>(paragraph.lines.size()), 400, 20);
    paragraph.lines.push_back(line);
  }
  return paragraph;
}

// A single line or a blank one among the lines is enough for false. Otherwise the lines pass when
// they are all short or all end a sentence: six Chinese characters still count as short, eight do
// not, and an English line of four words without an end mark fails.
TEST(LayoutTranslationUnits, LinesTranslatedSeparately) {
  const struct {
    QStringList lines;
    bool separately;
  } cases[] = {
      {list({"Open", "Save", "Close"}), true},
      {list({"This is one sentence.", "Here is another!"}), true},
      {list({"This is a long", "sentence split over lines"}), false},
      {list({"你好世界欢迎", "再见"}), true},
      {list({"你好世界欢迎光临", "再见"}), false},
      // Its CJK scalars make it short: its words are not counted.
      {list({"OK 确定", "Cancel"}), true},
      {list({"Open", " \t"}), false},
      {list({"Open"}), false},
      {list({"One sentence."}), false},
      {list({}), false},
      {list({"Done. ", "Loading…", "Loading..."}), true},
      {list({"文件", "编辑", "视图"}), true},
      {list({"完了。", "続きます…"}), true},
      {list({"This line runs on", "into the next"}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shouldTranslateLinesSeparately(c.lines), c.separately) << c.lines.join(u'|').toStdString();
  }
}

TEST(LayoutTranslationUnits, TerminatorSet) {
  // Long lines (four words), so only the terminator can make them separate.
  const struct {
    const char* end;
    bool terminator;
  } cases[] = {
      {".", true},  {"!", true},   {"?", true},  {"。", true},  {"！", true}, {"？", true},  {"…", true},
      {":", false}, {"；", false}, {",", false}, {"」", false}, {"‥", false}, {"\"", false},
  };
  for (const auto& c : cases) {
    // The second line always ends in a full stop, so the result turns on the mark after "four"
    // alone. With "." both lines are finished sentences and the answer is true; with ":" the first
    // is a long open line and the answer is false.
    const QStringList lines{QStringLiteral("one two three four") + QString::fromUtf8(c.end),
                            QStringLiteral("five six seven eight.")};
    EXPECT_EQ(shouldTranslateLinesSeparately(lines), c.terminator) << c.end;
  }
}

// Texts go to ids by position, trimmed, and surplus on either side is ignored. Blankness is judged
// only over the texts that have an id: "" and "B" for the single id a write nothing, because "B"
// has no partner. Once one paired text is not blank, a blank partner is written too, as an empty
// string.
TEST(LayoutTranslationUnits, AssignTranslations) {
  const QUuid a = QUuid::createUuid();
  const QUuid b = QUuid::createUuid();
  const QUuid kept = QUuid::createUuid();
  const struct {
    const char* name;
    QStringList texts;
    std::vector<QUuid> ids;
    LineTranslations written;
  } cases[] = {
      {"all blank", list({"", "  "}), {a, b}, {}},
      {"a blank beside a text", list({"A", ""}), {a, b}, {{a, QStringLiteral("A")}, {b, QString()}}},
      {"a blank for one id", list({"", "B"}), {a}, {}},
      {"more texts than ids",
       list({" eins ", "zwei\n", "drei"}),
       {a, b},
       {{a, QStringLiteral("eins")}, {b, QStringLiteral("zwei")}}},
      {"more ids than texts", list({"x"}), {a, b}, {{a, QStringLiteral("x")}}},
      {"no texts", {}, {a}, {}},
  };
  for (const auto& c : cases) {
    // The map starts filled, so that a case shows both what is overwritten and what must survive:
    // an id that is never passed in, and an older text for a.
    LineTranslations map{{kept, QStringLiteral("old")}, {a, QStringLiteral("old a")}};
    LineTranslations expected = c.written;
    // try_emplace adds an entry only where the key is absent, so the texts a case expects to be
    // written win over the old ones. For "more ids than texts" the result is a = "x" and kept =
    // "old"; an entry made for b would fail the comparison of the whole maps.
    expected.try_emplace(kept, QStringLiteral("old"));
    expected.try_emplace(a, QStringLiteral("old a"));
    assignTranslations(c.texts, c.ids, map);
    EXPECT_EQ(map, expected) << c.name;
  }
}

TEST(LayoutTranslationUnits, AssignUnitTranslation) {
  const KVOCRParagraph one = stacked(list({"Save"}));
  const KVOCRParagraph three = stacked(list({"aaaa", "aaaa", "aaaa"}));
  // Gives the first text to the first line and so on. Lines beyond the given texts get no entry,
  // which differs from an entry with an empty string, so a case must write "" where it expects
  // one.
  const auto ids = [](const KVOCRParagraph& p, std::initializer_list<const char*> texts) {
    LineTranslations map;
    std::size_t i = 0;
    for (const char* t : texts) map[p.lines[i++].id] = QString::fromUtf8(t);
    return map;
  };
  const struct {
    const char* name;
    QString text;
    // A reference, so the cases use the same line ids as the paragraphs above, which have to
    // outlive the array.
    const KVOCRParagraph& unit;
    LineTranslations expected;
  } cases[] = {
      {"one line, trimmed", QStringLiteral("  保存 \n"), one, ids(one, {"保存"})},
      {"one line, blank", QStringLiteral(" \n"), one, {}},
      {"shared over three", QStringLiteral("one two three four five six"), three,
       ids(three, {"one two", "three four", "five six"})},
      {"two break units for three lines", QStringLiteral("Open file"), three, ids(three, {"Open", "file", ""})},
      {"blank over three", QStringLiteral("  "), three, {}},
  };
  for (const auto& c : cases) {
    // A new map for each case, so a blank translation is seen to create no entries. Six words over
    // three equally wide lines give two words each, while "Open file" fills two lines and leaves
    // the third an empty string, so that no line is without an entry.
    LineTranslations map;
    assignUnitTranslation(c.text, c.unit.lines, map);
    EXPECT_EQ(map, c.expected) << c.name;
  }
  // Neither a blank text for a line that already has a translation nor a real text with no lines
  // to take it may change the map.
  LineTranslations untouched{{one.lines[0].id, QStringLiteral("kept")}};
  assignUnitTranslation(QStringLiteral(" "), one.lines, untouched);
  assignUnitTranslation(QStringLiteral("ignored"), {}, untouched);
  EXPECT_EQ(untouched, (LineTranslations{{one.lines[0].id, QStringLiteral("kept")}}));
}

// The texts of units of lines, units joined by "|" and lines by "/".
QString texts(const std::vector<std::vector<KVOCRLine>>& units) {
  // Joined into one string, a single comparison checks both the grouping and the order. The sample
  // texts contain neither separator, so "Open/ " can only be one unit of two lines.
  QStringList parts;
  for (const auto& unit : units) {
    QStringList lines;
    for (const KVOCRLine& line : unit) lines << line.text;
    parts << lines.join(u'/');
  }
  return parts.join(u'|');
}

// The same paragraphs go to both functions, because their answers can differ: the first gives the
// units for translation, the second the ids of the blocks whose text is reflowed. A single line is
// never reflowed here, even with five words.
TEST(LayoutTranslationUnits, ReflowUnitsAndReflowedBlocks) {
  const struct {
    const char* name;
    std::vector<KVOCRParagraph> paragraphs;
    const char* units;
    bool reflowed;
  } cases[] = {
      {"three labels", {stacked(list({"Open", "Save", "Close"}))}, "Open|Save|Close", false},
      {"two long lines",
       {stacked(list({"one two three four five", "six seven eight nine ten"}))},
       "one two three four five/six seven eight nine ten",
       true},
      // Line by line for the translation, yet reflowed by the renderer: its lines are long.
      {"long sentences",
       {stacked(list({"This is a whole sentence.", "And this is another one."}))},
       "This is a whole sentence.|And this is another one.",
       true},
      // A blank line counts as long for the renderer.
      {"blank line", {stacked(list({"Open", " "}))}, "Open/ ", true},
      {"one line", {stacked(list({"one two three four five"}))}, "one two three four five", false},
      {"no paragraphs", {}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(texts(buildReflowUnits(c.paragraphs)), QString::fromUtf8(c.units));
    const auto reflowed = multiLineParagraphUnits(c.paragraphs);
    if (c.reflowed) {
      // Stops the test before the first element is read from an empty result. The one unit must
      // then hold the ids of the whole block from top to bottom, not only those of its long lines.
      ASSERT_EQ(reflowed.size(), 1u);
      std::vector<QUuid> ids;
      for (const KVOCRLine& line : c.paragraphs[0].lines) ids.push_back(line.id);
      EXPECT_EQ(reflowed[0], ids);
    } else {
      EXPECT_TRUE(reflowed.empty());
    }
  }
}

TEST(LayoutTranslationUnits, BlocksCutAcrossRecognisedParagraphs) {
  // Recognition split one stack into two paragraphs and listed the lower one first; a label far
  // below stays a block of its own.
  const KVOCRParagraph upper = stacked(list({"The first line of a", "paragraph that goes"}));
  // Starting at 48, this line continues the upper stack, whose lines start at 0 and 24, with the
  // same 4 pixel gap. The label at 300 is 232 pixels below the bottom of this line at 68, so it
  // starts a new block.
  const KVOCRParagraph lower = stacked(list({"on and on over lines"}), 48);
  const KVOCRParagraph label = stacked(list({"OK"}), 300);
  const std::vector<ReadingBlock> blocks = readingOrderLines({label, lower, upper});
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(texts({blocks[0], blocks[1]}),
            QStringLiteral("The first line of a/paragraph that goes/on and on over lines|OK"));
  // Neither an empty list nor a paragraph without lines may produce a block, not even an empty
  // one.
  EXPECT_TRUE(readingOrderLines({}).empty());
  EXPECT_TRUE(readingOrderLines({KVOCRParagraph{}}).empty());
}

}  // namespace
}  // namespace kelvane::render
