// The pure rules of recognised text: the CJK class, token cutting, joining, row building,
// paragraph breaks and reading order.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "ocr_grouping.h"
#include "ocr_recognizer.h"
#include "ocr_result.h"

namespace kelvane {
namespace {

KVOCRLine line(const QString& text, double x, double y, double w, double h) {
  KVOCRLine l;
  l.id = QUuid::createUuid();
  l.text = text;
  l.confidence = 1;
  l.pixelRect = QRectF(x, y, w, h);
  return l;
}

QStringList tokenTexts(const QString& text) {
  QStringList out;
  for (const KVOCRRange& r : KVOCR::tokenRanges(text)) out << text.mid(r.begin, r.end - r.begin);
  return out;
}

QStringList paragraphTextList(const std::vector<KVOCRParagraph>& paragraphs) {
  QStringList out;
  for (const auto& p : paragraphs) out << p.text;
  return out;
}

TEST(OcrModel, CjkClassAndParagraphTexts) {
  for (const char* yes : {"中", "あ", "。", "，", "ア", "㐀", "豈", "Ａ"})
    EXPECT_TRUE(KVOCR::isCJK(QString::fromUtf8(yes))) << yes;
  for (const char* no : {"A", "é", "한", ",", " ", ""}) EXPECT_FALSE(KVOCR::isCJK(QString::fromUtf8(no))) << no;
  // A cluster counts when any of its scalars is in the class.
  EXPECT_TRUE(KVOCR::isCJK(QString::fromUtf8("中\u0301")));

  KVOCRParagraph a, b;
  a.text = "A";
  b.text = "B";
  EXPECT_EQ(paragraphTexts({}), "");
  EXPECT_EQ(paragraphTexts({a}), "A");
  EXPECT_EQ(paragraphTexts({a, b}), "A\n\nB");
}

TEST(OcrModel, TokenRanges) {
  struct Case {
    const char* text;
    QStringList tokens;
  };
  const Case cases[] = {
      {"Hello, 世界!", {"Hello,", "世", "界", "!"}},
      {"Price：12", {"Price", "：", "12"}},
      {"  a  b ", {"a", "b"}},
      {"안녕 하세요", {"안녕", "하세요"}},
      {"", {}},
      {"e\u0301t\u00e9\ttab\nnl", {"e\u0301t\u00e9", "tab", "nl"}},
      {"👍🏽ok 中文", {"👍🏽ok", "中", "文"}},
  };
  for (const Case& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    QStringList expected;
    for (const QString& t : c.tokens) expected << t;
    EXPECT_EQ(tokenTexts(text), expected) << c.text;
  }
  // Leading blanks stay in the text but no token starts there.
  const auto ranges = KVOCR::tokenRanges(QStringLiteral("  ab"));
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].begin, 2);
}

TEST(OcrGrouping, JoinLines) {
  struct Case {
    QStringList texts;
    const char* joined;
  };
  const Case cases[] = {
      {{"infor-", "mation"}, "information"},
      {{"well-", "  known"}, "wellknown"},
      {{"2-", "3"}, "2- 3"},
      {{"-", "a"}, "- a"},
      {{QString::fromUtf8("中文"), "English"}, "中文English"},
      {{"English", QString::fromUtf8("中文")}, "English中文"},
      {{"a", "", "b"}, "a b"},
      {{" ", "\n", "\t"}, ""},
      {{QString::fromUtf8("中-"), QString::fromUtf8("文")}, "中文"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KVOCR::joinLines(c.texts), QString::fromUtf8(c.joined)) << c.texts.join('|').toStdString();
}

TEST(OcrGrouping, RowTextByGap) {
  // Median height 20: the join threshold is 2.4.
  EXPECT_EQ(KVOCR::rowText({line("foo", 0, 0, 50, 20), line("bar", 51, 0, 30, 20)}, 2.4), "foobar");
  EXPECT_EQ(KVOCR::rowText({line("foo", 0, 0, 50, 20), line("bar", 60, 0, 30, 20)}, 2.4), "foo bar");
  EXPECT_EQ(KVOCR::rowText({line(QString::fromUtf8("中文"), 0, 0, 50, 20), line("text", 200, 0, 30, 20)}, 2.4),
            QString::fromUtf8("中文text"));
  // A blank piece leaves the previous right edge where it was.
  EXPECT_EQ(KVOCR::rowText({line("foo", 0, 0, 50, 20), line(" ", 50, 0, 100, 20), line("bar", 51, 0, 30, 20)}, 2.4),
            "foobar");
}

TEST(OcrGrouping, SingleLineAndDuplicates) {
  EXPECT_TRUE(KVOCR::groupParagraphs({}).empty());
  const auto one = KVOCR::groupParagraphs({line("  Hi there ", 10, 20, 100, 18)});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].text, "Hi there");
  EXPECT_EQ(one[0].pixelRect, QRectF(10, 20, 100, 18));

  // The shorter detection lies inside the longer one: only the longer text stays, whichever
  // comes first in left-edge order.
  for (bool longFirst : {true, false}) {
    KVOCRLine longer = line("Hello world", longFirst ? 0 : 55, 0, longFirst ? 100 : 45, 20);
    KVOCRLine shorter = line("world", longFirst ? 55 : 0, 0, longFirst ? 45 : 100, 20);
    if (!longFirst) std::swap(longer.text, shorter.text);
    const auto paragraphs = KVOCR::groupParagraphs({shorter, longer});
    ASSERT_EQ(paragraphs.size(), 1u);
    EXPECT_EQ(paragraphs[0].text, "Hello world") << longFirst;
    EXPECT_EQ(paragraphs[0].lines.size(), 1u);
  }
}

TEST(OcrGrouping, ParagraphBreaks) {
  // Heading twice the body's height: its own paragraph; 30 % taller rows stay together.
  EXPECT_EQ(paragraphTextList(KVOCR::groupParagraphs(
                {line("Title", 0, 0, 200, 40), line("body one", 0, 50, 300, 20), line("body two", 0, 74, 300, 20)})),
            QStringList({"Title", "body one body two"}));
  EXPECT_EQ(paragraphTextList(KVOCR::groupParagraphs({line("big", 0, 0, 300, 26), line("small", 0, 30, 300, 20)})),
            QStringList({"big small"}));

  // Rows 24 apart with one 40 gap among four gaps: limit 36, the 40 gap alone breaks; a 36 gap
  // does not.
  auto rowsAt = [](std::initializer_list<double> tops) {
    std::vector<KVOCRLine> lines;
    int i = 0;
    for (double top : tops) lines.push_back(line(QStringLiteral("r%1").arg(i++), 0, top, 300, 20));
    return lines;
  };
  EXPECT_EQ(paragraphTextList(KVOCR::groupParagraphs(rowsAt({0, 24, 48, 88, 112}))),
            QStringList({"r0 r1 r2", "r3 r4"}));
  EXPECT_EQ(paragraphTextList(KVOCR::groupParagraphs(rowsAt({0, 24, 48, 84, 108}))), QStringList({"r0 r1 r2 r3 r4"}));
  // A single gap is its own typical gap: no break by distance.
  EXPECT_EQ(paragraphTextList(KVOCR::groupParagraphs(rowsAt({0, 200}))), QStringList({"r0 r1"}));
  // Paragraphs of one to three lines: as many paragraph gaps (64) as line gaps (24), or more;
  // the line gaps still set the spacing, whatever the share of each.
  const std::vector<std::pair<std::vector<double>, QStringList>> shortParagraphs{
      {{0, 24, 88, 152, 176}, {"r0 r1", "r2", "r3 r4"}},
      {{0, 64, 128, 152}, {"r0", "r1", "r2 r3"}},
      {{0, 24, 48, 112, 176, 200}, {"r0 r1 r2", "r3", "r4 r5"}},
      // A row 12 below another (a split detection, less than 0.8 of the line height) is no line
      // spacing: the 24 gaps are, and only the 40 gap breaks.
      {{0, 12, 36, 60, 100, 124}, {"r0 r1 r2 r3", "r4 r5"}},
  };
  for (const auto& [tops, expected] : shortParagraphs) {
    std::vector<KVOCRLine> lines;
    for (std::size_t i = 0; i < tops.size(); ++i)
      lines.push_back(line(QStringLiteral("r%1").arg(i), 0, tops[i], 300, 20));
    EXPECT_EQ(paragraphTextList(KVOCR::groupParagraphs(lines)), expected) << tops.size() << " rows";
  }
  EXPECT_EQ(KVOCR::typicalRowGap({24, 64, 64, 70}, 20), 24);
  EXPECT_EQ(KVOCR::typicalRowGap({24, 36, 24, 24}, 20), 24);
  EXPECT_EQ(KVOCR::typicalRowGap({}, 20), 20);

  // A page number far right below the body: new paragraph. An indented first line followed by
  // full-width rows: one paragraph.
  EXPECT_EQ(paragraphTextList(KVOCR::groupParagraphs({line("body text", 0, 0, 300, 20), line("12", 500, 24, 20, 20)})),
            QStringList({"body text", "12"}));
  EXPECT_EQ(paragraphTextList(KVOCR::groupParagraphs(
                {line("Indented", 40, 0, 260, 20), line("full row", 0, 24, 300, 20), line("more", 0, 48, 300, 20)})),
            QStringList({"Indented full row more"}));
}

TEST(OcrGrouping, TwoColumnsShareRows) {
  // Mid-y values within half the median height of each other fall into one row although far apart.
  const auto paragraphs =
      KVOCR::groupParagraphs({line("left one", 0, 0, 200, 20), line("right one", 600, 4, 200, 20),
                              line("left two", 0, 24, 200, 20), line("right two", 600, 28, 200, 20)});
  ASSERT_EQ(paragraphs.size(), 1u);
  EXPECT_EQ(paragraphs[0].text, "left one right one left two right two");
  ASSERT_EQ(paragraphs[0].lines.size(), 4u);
  EXPECT_EQ(paragraphs[0].lines[1].text, "right one");
}

TEST(OcrRecognition, ReadingOrder) {
  // Same baseline, right one slightly higher: left first. Tops far apart: top first whatever x.
  std::vector<KVOCRLine> lines{line("right", 200, 0, 50, 20), line("left", 0, 3, 50, 20)};
  KVOCR::readingOrder(lines);
  EXPECT_EQ(lines[0].text, "left");
  lines = {line("low", 0, 100, 50, 20), line("high", 300, 0, 50, 20)};
  KVOCR::readingOrder(lines);
  EXPECT_EQ(lines[0].text, "high");

  // Three lines whose pairwise order forms a cycle (a before b, b before c, c before a): the
  // sort must finish in bounds and keep every line.
  const KVOCRLine a = line("a", 0, 18, 10, 20), b = line("b", 10, 9, 10, 20), c = line("c", 20, 0, 10, 20);
  ASSERT_TRUE(KVOCR::readsBefore(a, b));
  ASSERT_TRUE(KVOCR::readsBefore(b, c));
  ASSERT_TRUE(KVOCR::readsBefore(c, a));
  for (auto input : {std::vector{a, b, c}, std::vector{c, b, a}, std::vector{b, a, c}}) {
    KVOCR::readingOrder(input);
    QStringList seen;
    for (const auto& l : input) seen << l.text;
    seen.sort();
    EXPECT_EQ(seen, QStringList({"a", "b", "c"}));
  }
  // Stable: lines with equal keys keep their order.
  lines = {line("first", 0, 0, 50, 20), line("second", 0, 0, 50, 20)};
  KVOCR::readingOrder(lines);
  EXPECT_EQ(lines[0].text, "first");
}

TEST(OcrRecognition, LanguageChoice) {
  const QStringList supported{"en-US", "zh-Hans", "zh-Hant"};
  auto plan = [](bool automatic, QStringList languages) { return KVOCRPlan{automatic, languages}; };
  auto choice = KVOCR::applyLanguages(plan(false, {"zh", "fr"}), supported);
  EXPECT_EQ(choice.recognitionLanguages, QStringList({"zh-Hans"}));
  EXPECT_EQ(choice.dataSets, "chi_sim");
  choice = KVOCR::applyLanguages(plan(false, {"fr"}), supported);
  EXPECT_TRUE(choice.recognitionLanguages.isEmpty());
  EXPECT_EQ(choice.dataSets, "eng");
  choice = KVOCR::applyLanguages(KVOCRPlan::automatic(), supported);
  EXPECT_TRUE(choice.recognitionLanguages.isEmpty());
  EXPECT_TRUE(choice.autoDetect);
  EXPECT_EQ(choice.dataSets, "chi_sim+eng");
  choice = KVOCR::applyLanguages(plan(true, {"en-US", "zh-Hant", "en-US"}), supported);
  EXPECT_EQ(choice.recognitionLanguages, QStringList({"en-US", "zh-Hant", "en-US"}));
  EXPECT_EQ(choice.dataSets, "eng+chi_tra");
  // zh widens to the first variant in the supported order.
  EXPECT_EQ(KVOCR::applyLanguages(plan(false, {"zh"}), {"zh-Hant", "zh-Hans"}).recognitionLanguages,
            QStringList({"zh-Hant"}));
}

}  // namespace
}  // namespace kelvane
