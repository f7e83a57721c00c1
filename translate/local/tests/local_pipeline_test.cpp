/*
 * Runs the local translation pipeline over paragraphs built in memory and checks which kernel
 * operations it issues, in what order, and what comes back for the lines. In most tests a
 * recording kernel and a table-driven recogniser replace the models, so an expected translation
 * such as "en-de(ja-en(x))" spells out the legs a text went through. Faults and glossary answers
 * are set on the fakes before the run, and the recorded calls and the result's counters are
 * compared afterwards. The two end-to-end tests at the bottom use the real adapter over the test
 * kernel instead, with small dictionaries written for the case.
 */
#include <QFutureWatcher>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

#include "local_pipeline.h"
#include "local_testing.h"

namespace kelvane {
namespace {

using Code = LocalTranslatorError::Code;

// Answers the language a table gives for a text, with probability 0.9.
class TableRecognizer final : public LanguageRecognizer {
 public:
  // With no fallback given, a text missing from the table gets no hypothesis at all; `detector`
  // below passes "en" as the fallback instead.
  explicit TableRecognizer(std::map<QString, QString> table, QString otherwise = {})
      : table_(std::move(table)), otherwise_(std::move(otherwise)) {}
  std::vector<LanguageHypothesis> hypotheses(const QString& text) const override {
    // The lookup needs the whole text to equal a key, which is why the tests list only single-line
    // paragraphs in their tables.
    const auto found = table_.find(text);
    const QString code = found != table_.end() ? found->second : otherwise_;
    if (code.isEmpty()) return {};
    return {{code, 0.9}};
  }

 private:
  std::map<QString, QString> table_;
  QString otherwise_;
};

// A kernel that records every call and answers predictably: a block or aligned translation of
// "t" in direction "d" is "d(t)" unless `answers` says otherwise; lines are joined with one blank
// and split into "k/n:<target>". Faults are injected per direction or per operation.
class RecordingKernel final : public LocalTranslateKernel {
 public:
  // `counts` changes meaning with the operation: lines per block for "blocks", start and end
  // offsets for "split", empty for "aligned" and "join". For "split", `texts` holds source, target
  // and pivot text in that order.
  struct Call {
    QString operation;
    QString direction;
    std::vector<int32_t> counts;
    QStringList texts;
  };

  std::expected<KVTBlockTranslation, LocalTranslatorError> translateBlocks(const QString& direction,
                                                                           const QString& folder,
                                                                           const std::vector<int32_t>& counts,
                                                                           const QStringList& texts) override {
    // Recorded before the fault check below, so a call that is made to fail still shows up in
    // `calls`.
    calls.push_back({QStringLiteral("blocks"), direction, counts, texts});
    // Ties the direction to its folder: `installed` builds the same path, so a pipeline that
    // paired a direction with another direction's folder fails here.
    EXPECT_EQ(folder, QStringLiteral("/models/") + direction);
    if (const auto fault = failing.find(direction); fault != failing.end())
      return std::unexpected(LocalTranslatorError{fault->second, QStringLiteral("injected"), direction});
    KVTBlockTranslation result;
    for (const QString& text : texts) result.translations.push_back(answer(direction, text));
    // There is one method per block, while translations come one per line: counts {2, 1} with
    // three texts give three translations and two methods.
    result.methods.assign(counts.size(), blockMethod);
    // Drops the last translation after the methods are filled in, so the answer has fewer
    // translations than the request had lines while the block count still fits.
    if (shortBlocks) result.translations.pop_back();
    return result;
  }

  std::expected<std::vector<KVTAlignedText>, LocalTranslatorError> translateAligned(const QString& direction,
                                                                                    const QString& folder,
                                                                                    const QStringList& texts) override {
    calls.push_back({QStringLiteral("aligned"), direction, {}, texts});
    EXPECT_EQ(folder, QStringLiteral("/models/") + direction);
    if (const auto fault = failing.find(direction); fault != failing.end())
      return std::unexpected(LocalTranslatorError{fault->second, QStringLiteral("injected"), direction});
    std::vector<KVTAlignedText> result;
    // Each text gets exactly two alignment entries, whatever its length; `splitLines` checks for
    // that number to see that the alignments of both legs were handed on.
    for (const QString& text : texts)
      result.push_back({answer(direction, text), {{0, 1, 0, 1, 1.0f}, {1, 2, 1, 2, static_cast<float>(text.size())}}});
    if (shortAligned && !result.empty()) result.pop_back();
    return result;
  }

  std::expected<KVTJoinedLines, LocalTranslatorError> joinLines(const QStringList& lines) override {
    calls.push_back({QStringLiteral("join"), {}, {}, lines});
    // Spans are flat pairs of start and exclusive end, counted in QString units. Lines of 9 and 4
    // characters give {0, 9, 10, 14}: the extra 1 added to `at` steps over the joining blank.
    KVTJoinedLines joined{lines.join(QLatin1Char(' ')), {}};
    int32_t at = 0;
    for (const QString& line : lines) {
      joined.spans.push_back(at);
      joined.spans.push_back(at + static_cast<int32_t>(line.size()));
      at += static_cast<int32_t>(line.size()) + 1;
    }
    return joined;
  }

  std::expected<KVTSplitLines, LocalTranslatorError> splitLines(
      const QString& source, const std::vector<int32_t>& spans, const QString& target,
      const std::vector<KVTAlign>& aligns, const QString& pivot, const std::vector<KVTAlign>& pivotAligns) override {
    calls.push_back({QStringLiteral("split"), {}, spans, {source, target, pivot}});
    // Two entries on each side match what `translateAligned` produces for one text, so an
    // alignment that was lost, or merged with another unit's, is noticed.
    EXPECT_EQ(aligns.size(), 2u);
    EXPECT_EQ(pivotAligns.size(), 2u);
    if (splitFault) return std::unexpected(LocalTranslatorError{*splitFault, QStringLiteral("split"), std::nullopt});
    KVTSplitLines split{{}, splitMethod};
    // Two span values describe one line. With `shortSplit` one line fewer is returned, but the
    // "/n" in the texts still shows the full number asked for.
    const std::size_t count = spans.size() / 2 - (shortSplit ? 1 : 0);
    for (std::size_t k = 0; k < count; ++k)
      split.lines << QStringLiteral("%1/%2:%3").arg(k + 1).arg(spans.size() / 2).arg(target);
    return split;
  }

  // The override is looked up by text alone, so an entry in `answers` applies to whichever
  // direction the text is sent through. Without one, the nesting of directions in the answer
  // records the route.
  QString answer(const QString& direction, const QString& text) const {
    if (const auto found = answers.find(text); found != answers.end()) return found->second;
    return direction + QLatin1Char('(') + text + QLatin1Char(')');
  }

  // Joins and splits carry no direction and appear as bare names, while translations read like
  // "aligned ja-en". This lets a test compare a whole run with one list.
  QStringList operations() const {
    QStringList list;
    for (const Call& call : calls)
      list << (call.direction.isEmpty() ? call.operation : call.operation + QLatin1Char(' ') + call.direction);
    return list;
  }

  // Grows across runs on the same kernel; a test that runs the pipeline twice clears it in
  // between, or the first run's calls would be compared again.
  std::vector<Call> calls;
  std::map<QString, QString> answers;
  // Keyed by direction, so a fault hits block and aligned translation of that direction alike and
  // leaves the other directions working.
  std::map<QString, Code> failing;
  KVTSplitMethod blockMethod = KVTSplitMethod::aligned;
  KVTSplitMethod splitMethod = KVTSplitMethod::aligned;
  // Empty means splitting succeeds; a value makes `splitLines` fail with that code, after the call
  // has been recorded.
  std::optional<Code> splitFault;
  bool shortBlocks = false;
  bool shortAligned = false;
  bool shortSplit = false;
};

// Every line gets a fresh id, so equal texts remain separate lines in the result, and a test has
// to keep the paragraph to look its translations up. An empty list gives a paragraph without
// lines.
LocalTranslateParagraph paragraph(const QStringList& lines) {
  LocalTranslateParagraph p;
  for (const QString& text : lines) p.lines.push_back({QUuid::createUuid(), text});
  return p;
}

// The folders are only names that the recording kernel compares; nothing is read from them. The
// end-to-end tests build their own map with real folders.
InstalledDirections installed(const QStringList& directions) {
  InstalledDirections map;
  for (const QString& direction : directions) map[direction] = QStringLiteral("/models/") + direction;
  return map;
}

// The languages the detector may choose from. Russian is left out, and the Cyrillic paragraph in
// the bad-input test is expected to count as unknown.
std::set<QString> catalog() {
  std::set<QString> set;
  for (const char* code : {"en", "de", "fr", "es", "ja", "ko", "zh-Hans", "zh-Hant"})
    set.insert(QString::fromUtf8(code));
  return set;
}

// Latin text goes to the table's language, English otherwise.
KVLanguageDetector detector(std::map<QString, QString> table = {}) {
  // The fallback "en" would be given for kana or Hangul as well, yet tests using this detector
  // without a table expect "ja" and "ko" there, so those results must come from the script and not
  // from the recogniser.
  return KVLanguageDetector(catalog(), std::make_shared<TableRecognizer>(std::move(table), QStringLiteral("en")));
}

// Lines of an English text long enough for the recogniser (more than 11 Latin letters).
QString englishLine(int n) { return QStringLiteral("the quick fox number %1").arg(n); }

// Adds up the lines of each call, one entry per call. It suits runs that make block calls only,
// since the counts of a split are offsets. A sum does not show how the lines were grouped: 700 may
// be one block or many.
std::vector<int32_t> blockSizes(const RecordingKernel& kernel) {
  std::vector<int32_t> sizes;
  for (const auto& call : kernel.calls) {
    int32_t lines = 0;
    for (const int32_t count : call.counts) lines += count;
    sizes.push_back(lines);
  }
  return sizes;
}

// The limit counts lines, not units, and a unit is never cut to fit it: 600 single lines go out as
// 512 and 88, but a 700-line unit goes out whole in a call of its own.
TEST(LocalPipeline, DirectBatchesHoldAtMost512LinesAndALargerUnitRunsAlone) {
  RecordingKernel kernel;
  std::vector<LocalTranslateParagraph> paragraphs;
  for (int i = 0; i < 600; ++i) paragraphs.push_back(paragraph({englishLine(i)}));
  auto result = LocalTranslatePipeline::translate(paragraphs, QStringLiteral("fr"), detector(),
                                                  installed({QStringLiteral("en-fr")}), kernel, nullptr);
  ASSERT_TRUE(result);
  EXPECT_EQ(blockSizes(kernel), (std::vector<int32_t>{512, 88}));
  EXPECT_EQ(result->stats.modelUnits, 600);
  EXPECT_EQ(result->translations.size(), 600u);
  // The last paragraph lies in the second batch, so this catches results that are matched to ids
  // from the start of the list again.
  EXPECT_EQ(result->translations.at(paragraphs[599].lines[0].id), QStringLiteral("en-fr(") + englishLine(599) + ')');
  EXPECT_EQ(result->sourceCounts, (std::map<QString, int64_t>{{QStringLiteral("en"), 600}}));

  // Ten single lines, a paragraph of 700 lines that stays one unit (a blank line keeps it from
  // reading as separate items), then five single lines.
  kernel.calls.clear();
  // The same kernel and list are used again; without clearing both, the sizes and unit counts
  // below would include the first 600 lines.
  paragraphs.clear();
  for (int i = 0; i < 10; ++i) paragraphs.push_back(paragraph({englishLine(i)}));
  // 699 one-letter lines and one blank line make 700 lines, yet only 1398 characters when joined
  // with blanks, which stays below the 4000-character limit tested next.
  QStringList big(699, QStringLiteral("a"));
  big << QString();
  paragraphs.push_back(paragraph(big));
  for (int i = 0; i < 5; ++i) paragraphs.push_back(paragraph({englishLine(i)}));
  result = LocalTranslatePipeline::translate(paragraphs, QStringLiteral("fr"), detector(),
                                             installed({QStringLiteral("en-fr")}), kernel, nullptr);
  ASSERT_TRUE(result);
  // The open batch of 10 is closed before the large unit, and the 5 that follow start a new one.
  // They are not added to the first 10, so units keep their order.
  EXPECT_EQ(blockSizes(kernel), (std::vector<int32_t>{10, 700, 5}));
  // The sum alone would also fit 700 blocks of one line; this shows that the paragraph was sent as
  // a single block.
  EXPECT_EQ(kernel.calls[1].counts, std::vector<int32_t>{700});
  // Ten single lines, one large unit and five single lines make 16 units. Only the large one has
  // several lines, so the split counter and the reflow list below hold just that one.
  EXPECT_EQ(result->stats.modelUnits, 16);
  EXPECT_EQ(result->stats.alignedSplits, 1);
  EXPECT_EQ(result->reflowUnits, std::vector<std::vector<QUuid>>{lineIDs(paragraphs[10].lines)});
}

// Checks both sides of the limit: at 4000 characters two lines form one block, and at 4001 they
// are translated line by line. The reflow list names both lines as one group either way.
TEST(LocalPipeline, AParagraphIsOneUnitUpTo4000Characters) {
  for (const int total : {4000, 4001}) {
    RecordingKernel kernel;
    // Set away from the default so that the proportional counter, not the aligned one, has to move
    // when the unit is kept whole.
    kernel.blockMethod = KVTSplitMethod::proportional;
    const QString second = QStringLiteral("and runs on into the next line");
    QString first = QStringLiteral("this line of text runs on ");
    // Pads the first line so that both lines and the blank between them add up to `total`. For
    // 4000, 26 characters plus 3943 of padding give 3969, and 3969 + 1 + 30 = 4000.
    first += QString(total - 1 - second.size() - first.size(), QLatin1Char('x'));
    const LocalTranslateParagraph p = paragraph({first, second});
    const auto result = LocalTranslatePipeline::translate({p}, QStringLiteral("fr"), detector(),
                                                          installed({QStringLiteral("en-fr")}), kernel, nullptr);
    ASSERT_TRUE(result);
    ASSERT_EQ(kernel.calls.size(), 1u);
    const std::vector<std::vector<QUuid>> group{lineIDs(p.lines)};
    EXPECT_EQ(result->reflowUnits, group);
    if (total == 4000) {
      EXPECT_EQ(kernel.calls[0].counts, std::vector<int32_t>{2});
      EXPECT_EQ(result->stats.perLineParagraphs, 0);
      EXPECT_EQ(result->stats.proportionalSplits, 1);
      EXPECT_EQ(result->stats.modelUnits, 1);
    } else {
      // Two blocks of one line each, still within one kernel call: falling back to single lines
      // changes the blocks, not the batching.
      EXPECT_EQ(kernel.calls[0].counts, (std::vector<int32_t>{1, 1}));
      EXPECT_EQ(result->stats.perLineParagraphs, 1);
      EXPECT_EQ(result->stats.proportionalSplits, 0);
      EXPECT_EQ(result->stats.modelUnits, 2);
    }
  }
}

// A pack is reported by its language other than English: ja-en as "ja", en-de as "de". Japanese to
// German needs both, so with ja-en installed only "de" is missing. Two paragraphs with the same
// gap list the language once but count as two skipped paragraphs.
TEST(LocalPipeline, MissingPacksAreReportedAndNothingOfThoseParagraphsIsTranslated) {
  const struct {
    QStringList installed;
    QStringList missing;
  } cases[] = {
      {{QStringLiteral("ja-en")}, {QStringLiteral("de")}},
      {{}, {QStringLiteral("ja"), QStringLiteral("de")}},
  };
  for (const auto& c : cases) {
    RecordingKernel kernel;
    const auto result = LocalTranslatePipeline::translate(
        {paragraph({QStringLiteral("こんにちは")}), paragraph({QStringLiteral("ありがとう")})}, QStringLiteral("de"),
        detector(), installed(c.installed), kernel, nullptr);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->missingLanguages, c.missing);
    EXPECT_EQ(result->stats.skippedMissingPack, 2);
    EXPECT_TRUE(result->translations.empty());
    // Even when ja-en is installed the first leg is not run, because without en-de its English
    // result could not be taken to German.
    EXPECT_TRUE(kernel.calls.empty());
  }
  // One paragraph with both directions missing counts once.
  RecordingKernel kernel;
  // Guards the counter against adding one for each missing direction, which would give 2 here.
  const auto one = LocalTranslatePipeline::translate({paragraph({QStringLiteral("こんにちは")})}, QStringLiteral("de"),
                                                     detector(), installed({}), kernel, nullptr);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->stats.skippedMissingPack, 1);
}

// Input with nothing to translate is a success with no translations, not an error, and the kernel
// is not called for it.
TEST(LocalPipeline, BadInputGivesAnEmptyResult) {
  RecordingKernel kernel;
  const auto empty = LocalTranslatePipeline::translate({}, QStringLiteral("de"), detector(), {}, kernel, nullptr);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, LocalTranslateResult{});

  // Four reasons to leave a paragraph alone: no lines, no letters, already in the target language,
  // and a script for which no language is settled.
  const auto result = LocalTranslatePipeline::translate(
      {paragraph({}), paragraph({QStringLiteral("12:30 — 45%"), QStringLiteral("(3)")}),
       paragraph({QStringLiteral("Das ist ein deutscher Satz")}), paragraph({QStringLiteral("Привет мир")})},
      QStringLiteral("de"), detector({{QStringLiteral("Das ist ein deutscher Satz"), QStringLiteral("de")}}),
      installed({QStringLiteral("en-de")}), kernel, nullptr);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->translations.empty());
  EXPECT_TRUE(kernel.calls.empty());
  LocalTranslateResult::Stats stats;
  // The counters do not add up to 4 on purpose: 2 unknown and 1 in the same language leave the
  // paragraph without lines, which counts as a paragraph but under no skip reason.
  stats.paragraphs = 4;
  stats.skippedUnknown = 2;  // digits only; Cyrillic without a document language
  stats.skippedSameLanguage = 1;
  EXPECT_EQ(result->stats, stats);
  // The German paragraph is counted by its source language although it was skipped; the unknown
  // ones have no language to be counted under.
  EXPECT_EQ(result->sourceCounts, (std::map<QString, int64_t>{{QStringLiteral("de"), 1}}));
}

// Either leg can be answered from the glossary, and only that leg's model call falls away.
// `modelUnits` follows the final text: when the second leg comes from the glossary it stays 0,
// even though ja-en did run.
TEST(LocalPipeline, GlossaryAnswersEitherPivotLeg) {
  const auto glossary = KVUIGlossary::fromData(R"({"schema": 1, "short_unit": {"max_words": 3, "max_cjk_chars": 6},
      "entries": [{"en": "Cancel", "zh-Hans": "取消"}, {"en": "Yes", "zh-Hans": "是"}]})");
  ASSERT_TRUE(glossary);
  const struct {
    const char* name;
    QString text;
    QString target;
    QStringList operations;
    QString translation;
    int64_t glossaryHits;
    int64_t modelUnits;
  } cases[] = {
      {"direct", QStringLiteral("取消"), QStringLiteral("en"), {}, QStringLiteral("Cancel"), 1, 0},
      {"first leg",
       QStringLiteral("取消"),
       QStringLiteral("de"),
       {QStringLiteral("join"), QStringLiteral("aligned en-de")},
       QStringLiteral("en-de(Cancel)"),
       1,
       1},
      {"second leg",
       QStringLiteral("はい"),
       QStringLiteral("zh-Hans"),
       {QStringLiteral("join"), QStringLiteral("aligned ja-en")},
       QStringLiteral("是"),
       1,
       0},
  };
  for (const auto& c : cases) {
    RecordingKernel kernel;
    // Makes the first leg produce "Yes", which the glossary knows. The usual "ja-en(はい)" would
    // match no entry, and the second leg would go to the model.
    kernel.answers = {{QStringLiteral("はい"), QStringLiteral("Yes")}};
    const LocalTranslateParagraph p = paragraph({c.text});
    const auto result =
        LocalTranslatePipeline::translate({p}, c.target, detector(),
                                          installed({QStringLiteral("ja-en"), QStringLiteral("en-de"),
                                                     QStringLiteral("zh-Hans-en"), QStringLiteral("en-zh-Hans")}),
                                          kernel, &*glossary);
    ASSERT_TRUE(result) << c.name;
    QStringList operations = kernel.operations();
    // The direct case expects no translation call but tolerates a join, so joins are dropped
    // before comparing. The pivot cases keep theirs, as the join is part of the expected order.
    if (c.operations.isEmpty()) operations.removeAll(QStringLiteral("join"));
    EXPECT_EQ(operations, c.operations) << c.name;
    EXPECT_EQ(result->translations, (LineTranslations{{p.lines[0].id, c.translation}})) << c.name;
    EXPECT_EQ(result->stats.glossaryHits, c.glossaryHits) << c.name;
    EXPECT_EQ(result->stats.modelUnits, c.modelUnits) << c.name;
  }
}

// Paragraphs arrive as fr, ko, de, ja, es and run as de, es, fr, ja, ko, so the order of the
// kernel calls does not depend on where a language first appears on the page.
TEST(LocalPipeline, GroupsRunInKeyOrder) {
  RecordingKernel kernel;
  const QString fr = QStringLiteral("le renard rapide saute");
  const QString de = QStringLiteral("der schnelle Fuchs springt");
  const QString es = QStringLiteral("el zorro rapido salta");
  const auto result = LocalTranslatePipeline::translate(
      {paragraph({fr}), paragraph({QStringLiteral("안녕하세요")}), paragraph({de}),
       paragraph({QStringLiteral("こんにちは")}), paragraph({es})},
      QStringLiteral("en"),
      detector({{fr, QStringLiteral("fr")}, {de, QStringLiteral("de")}, {es, QStringLiteral("es")}}),
      installed({QStringLiteral("fr-en"), QStringLiteral("de-en"), QStringLiteral("es-en"), QStringLiteral("ja-en"),
                 QStringLiteral("ko-en")}),
      kernel, nullptr);
  ASSERT_TRUE(result);
  EXPECT_EQ(kernel.operations(),
            (QStringList{QStringLiteral("blocks de-en"), QStringLiteral("blocks es-en"), QStringLiteral("blocks fr-en"),
                         QStringLiteral("blocks ja-en"), QStringLiteral("blocks ko-en")}));

  // Pivot groups by source language: ja before ko, each leg in turn.
  kernel.calls.clear();
  const auto pivot = LocalTranslatePipeline::translate(
      {paragraph({QStringLiteral("안녕하세요")}), paragraph({QStringLiteral("こんにちは")})}, QStringLiteral("de"),
      detector(), installed({QStringLiteral("ja-en"), QStringLiteral("ko-en"), QStringLiteral("en-de")}), kernel,
      nullptr);
  ASSERT_TRUE(pivot);
  // A group finishes both legs before the next begins, rather than running all first legs
  // together. No split follows, since these units have one line each.
  EXPECT_EQ(kernel.operations(),
            (QStringList{QStringLiteral("join"), QStringLiteral("aligned ja-en"), QStringLiteral("aligned en-de"),
                         QStringLiteral("join"), QStringLiteral("aligned ko-en"), QStringLiteral("aligned en-de")}));
  // A unit that passes through English counts once, not once per leg.
  EXPECT_EQ(pivot->stats.modelUnits, 2);
}

// Follows a two-line unit through join, both legs and split. The joined text is translated as a
// whole, and the split then needs the source with its spans, the final text and the English text
// in between.
TEST(LocalPipeline, PivotUnitsAreSplitBackOntoTheirLines) {
  RecordingKernel kernel;
  const LocalTranslateParagraph p = paragraph({QStringLiteral("こんにちは 世界の"), QStringLiteral("みなさん")});
  const auto result =
      LocalTranslatePipeline::translate({p}, QStringLiteral("de"), detector(),
                                        installed({QStringLiteral("ja-en"), QStringLiteral("en-de")}), kernel, nullptr);
  ASSERT_TRUE(result);
  const QString joined = QStringLiteral("こんにちは 世界の みなさん");
  const QString pivotText = QStringLiteral("ja-en(") + joined + ')';
  const QString target = QStringLiteral("en-de(") + pivotText + ')';
  ASSERT_EQ(kernel.calls.size(), 4u);
  EXPECT_EQ(kernel.calls[3].texts, (QStringList{joined, target, pivotText}));
  // The spans reach the split exactly as the join gave them: the first line covers 0 to 9,
  // position 9 is the blank, and the second line covers 10 to 14.
  EXPECT_EQ(kernel.calls[3].counts, (std::vector<int32_t>{0, 9, 10, 14}));
  EXPECT_EQ(result->translations, (LineTranslations{{p.lines[0].id, QStringLiteral("1/2:") + target},
                                                    {p.lines[1].id, QStringLiteral("2/2:") + target}}));
  EXPECT_EQ(result->stats.alignedSplits, 1);
  EXPECT_EQ(result->reflowUnits, std::vector<std::vector<QUuid>>{lineIDs(p.lines)});
}

// Separates faults that end the whole run from those that cost one group. Answers of the wrong
// length, a failed split and an I/O error fail the run with their code; a translation failure only
// gives up the group it happened in.
TEST(LocalPipeline, KernelFaults) {
  // An English line (direct, en-de), two Japanese lines (one unit, through English) and a Korean
  // line (through English).
  const std::vector<LocalTranslateParagraph> paragraphs = {
      paragraph({englishLine(1)}), paragraph({QStringLiteral("こんにちは 世界の"), QStringLiteral("みなさん")}),
      paragraph({QStringLiteral("안녕하세요")})};
  // An empty `error` means that the run has to succeed with the Korean group missing.
  const struct {
    const char* name;
    std::function<void(RecordingKernel&)> inject;
    std::optional<Code> error;
  } cases[] = {
      {"short block outputs", [](RecordingKernel& k) { k.shortBlocks = true; }, Code::internalError},
      {"short aligned outputs", [](RecordingKernel& k) { k.shortAligned = true; }, Code::internalError},
      {"short split", [](RecordingKernel& k) { k.shortSplit = true; }, Code::internalError},
      {"failed split", [](RecordingKernel& k) { k.splitFault = Code::invalidArg; }, Code::invalidArg},
      {"I/O error of one direction", [](RecordingKernel& k) { k.failing[QStringLiteral("ko-en")] = Code::io; },
       Code::io},
      {"translation failure of one direction",
       [](RecordingKernel& k) { k.failing[QStringLiteral("ko-en")] = Code::translate; }, std::nullopt},
  };
  for (const auto& c : cases) {
    RecordingKernel kernel;
    c.inject(kernel);
    // One input reaches every fault: the English line goes through blocks, the Japanese pair
    // through aligned translation and split, and the Korean line through ko-en, the direction that
    // is made to fail.
    const auto result = LocalTranslatePipeline::translate(
        paragraphs, QStringLiteral("de"), detector(),
        installed({QStringLiteral("en-de"), QStringLiteral("ja-en"), QStringLiteral("ko-en")}), kernel, nullptr);
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().code, *c.error) << c.name;
      continue;
    }
    // The Korean group fails alone: the others go on, and the counters show it.
    ASSERT_TRUE(result) << c.name;
    // What remains is the English line and the Japanese pair: 2 units, but 3 translated lines.
    EXPECT_EQ(result->stats.failedGroups, 1);
    EXPECT_EQ(result->stats.modelUnits, 2);
    EXPECT_EQ(result->translations.size(), 3u);
    EXPECT_FALSE(result->translations.contains(paragraphs[2].lines[0].id));
  }

  // A direct batch's translation failure gives up its group only, too.
  RecordingKernel kernel;
  // The failing group comes first in key order, so this also shows that the run carries on to
  // ja-en after a failure.
  kernel.failing[QStringLiteral("de-en")] = Code::translate;
  const QString de = QStringLiteral("der schnelle Fuchs springt");
  const std::vector<LocalTranslateParagraph> direct = {paragraph({de}), paragraph({QStringLiteral("こんにちは")})};
  const auto result =
      LocalTranslatePipeline::translate(direct, QStringLiteral("en"), detector({{de, QStringLiteral("de")}}),
                                        installed({QStringLiteral("de-en"), QStringLiteral("ja-en")}), kernel, nullptr);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->stats.failedGroups, 1);
  EXPECT_EQ(result->stats.modelUnits, 1);
  EXPECT_EQ(result->translations, (LineTranslations{{direct[1].lines[0].id, QStringLiteral("ja-en(こんにちは)")}}));
}

// Adds nothing to the shared fixture; the name only groups the tests that go through the real
// adapter.
class LocalPipelineEndToEnd : public test::TestKernelFixture {};

// The real adapter over the test kernel, on a worker thread: a two-line Japanese paragraph through
// Japanese to English and English to German, split back onto its lines along the alignments.
TEST_F(LocalPipelineEndToEnd, TwoLineJapaneseParagraphThroughEnglishToGerman) {
  // Each entry is a source word, a tab and its translation. The first line becomes "hello world"
  // and then "hallo welt", the second "picture is" and then "bild ist", so a word placed on the
  // wrong line would show.
  const InstalledDirections directions = {
      {QStringLiteral("ja-en"),
       folder(QStringLiteral("ja-en"), {QStringLiteral("こんにちは\thello"), QStringLiteral("世界\tworld"),
                                        QStringLiteral("写真\tpicture"), QStringLiteral("です\tis")})},
      {QStringLiteral("en-de"),
       folder(QStringLiteral("en-de"), {QStringLiteral("hello\thallo"), QStringLiteral("world\twelt"),
                                        QStringLiteral("picture\tbild"), QStringLiteral("is\tist")})},
  };
  const LocalTranslateParagraph p = paragraph({QStringLiteral("こんにちは 世界"), QStringLiteral("写真 です")});
  // Held by a shared pointer because the work runs on another thread, and the kernel has to live
  // for as long as that work uses it.
  auto shared = std::make_shared<KVLocalKernel>(*translator, test::testKernel());
  QFuture<std::expected<LocalTranslateResult, LocalTranslatorError>> future = LocalTranslatePipeline::start(
      {p}, QStringLiteral("de"), KVLanguageDetector(catalog()), directions, shared, nullptr);
  // Blocks the test thread, so the pipeline has to finish without this thread's event loop
  // turning.
  future.waitForFinished();
  const auto result = future.result();
  ASSERT_TRUE(result) << result.error().description().toStdString();
  EXPECT_EQ(result->translations, (LineTranslations{{p.lines[0].id, QStringLiteral("hallo welt")},
                                                    {p.lines[1].id, QStringLiteral("bild ist")}}));
  EXPECT_EQ(result->stats.alignedSplits, 1);
  EXPECT_EQ(result->stats.modelUnits, 1);
  EXPECT_EQ(result->reflowUnits, std::vector<std::vector<QUuid>>{lineIDs(p.lines)});
  // Both legs' directions are still loaded after the run has ended.
  EXPECT_EQ(onQueue([&] { return translator->loadedDirections(); }),
            (QStringList{QStringLiteral("en-de"), QStringLiteral("ja-en")}));
}

// Direct units through the real adapter: a two-line unit is translated in one block, and a kernel
// that reports a translation failure (-4) for one direction fails that group alone.
TEST_F(LocalPipelineEndToEnd, DirectBlocksAndAFailingDirection) {
  // The Korean folder has a valid dictionary entry as well, so the failure comes from the status
  // line and not from an unknown word.
  const InstalledDirections directions = {
      {QStringLiteral("ja-en"),
       folder(QStringLiteral("ja-en"), {QStringLiteral("こんにちは\thello"), QStringLiteral("世界\tworld"),
                                        QStringLiteral("写真\tpicture"), QStringLiteral("です\tis")})},
      {QStringLiteral("ko-en"),
       folder(QStringLiteral("ko-en"), {QStringLiteral("안녕\thello"), QStringLiteral("translate_status=-4")})},
  };
  const LocalTranslateParagraph ja = paragraph({QStringLiteral("こんにちは 世界"), QStringLiteral("写真 です")});
  const LocalTranslateParagraph ko = paragraph({QStringLiteral("안녕")});
  // Called directly on the test thread, with a detector that has no recogniser: kana and Hangul
  // are enough to tell the two languages apart.
  const auto result = LocalTranslatePipeline::translate({ko, ja}, QStringLiteral("en"), KVLanguageDetector(catalog()),
                                                        directions, *kernel, nullptr);
  ASSERT_TRUE(result) << result.error().description().toStdString();
  EXPECT_EQ(result->translations, (LineTranslations{{ja.lines[0].id, QStringLiteral("hello world")},
                                                    {ja.lines[1].id, QStringLiteral("picture is")}}));
  EXPECT_EQ(result->stats.alignedSplits, 1);
  EXPECT_EQ(result->stats.modelUnits, 1);
  EXPECT_EQ(result->stats.failedGroups, 1);
  // The Korean paragraph still counts as a source although its group failed, because languages are
  // counted by what was detected and not by what was translated.
  EXPECT_EQ(result->sourceCounts, (std::map<QString, int64_t>{{QStringLiteral("ja"), 1}, {QStringLiteral("ko"), 1}}));
}

}  // namespace
}  // namespace kelvane
