/*
 * Groups recognised lines into units to translate and files the translated text under the lines'
 * ids. Both groupings start from the same reading blocks but apply different tests, so a block may
 * be translated line by line and still be reflowed as one paragraph. On the way back, a unit's
 * text is split over its lines and merged into a map the caller owns.
 */
#include "translation_units.h"

#include <algorithm>

#include "cjk_text.h"
#include "line_split.h"
#include "text_units.h"

namespace kelvane::render {

namespace {

// Looks at the last character only, so the text must be trimmed first, and a closing quote after
// the full stop makes it false.
bool endsSentence(const QString& trimmed) {
  static const QStringList terminators = {QStringLiteral("."),  QStringLiteral("!"),  QStringLiteral("?"),
                                          QStringLiteral("。"), QStringLiteral("！"), QStringLiteral("？"),
                                          QStringLiteral("…")};
  return std::any_of(terminators.begin(), terminators.end(),
                     [&trimmed](const QString& t) { return trimmed.endsWith(t); });
}

QStringList textsOf(const std::vector<KVOCRLine>& lines) {
  QStringList texts;
  for (const KVOCRLine& line : lines) texts << line.text;
  return texts;
}

std::vector<QUuid> idsOf(const std::vector<KVOCRLine>& lines) {
  std::vector<QUuid> ids;
  for (const KVOCRLine& line : lines) ids.push_back(line.id);
  return ids;
}

}  // namespace

std::vector<ReadingBlock> readingOrderLines(const std::vector<KVOCRParagraph>& paragraphs) {
  // Paragraph borders are dropped here; they affect the blocks only through the order of the
  // lines.
  std::vector<KVOCRLine> lines;
  for (const KVOCRParagraph& paragraph : paragraphs)
    lines.insert(lines.end(), paragraph.lines.begin(), paragraph.lines.end());
  return readingBlocks(lines);
}

bool shouldTranslateLinesSeparately(const QStringList& lines) {
  if (lines.size() < 2) return false;
  QStringList trimmed;
  for (const QString& line : lines) trimmed << text::trimmedWhitespaceAndNewlines(line);
  // One line without an end mark fails this test: "Save." above "Cancel" is split only if both
  // count as short.
  if (std::all_of(trimmed.begin(), trimmed.end(), [](const QString& t) { return !t.isEmpty() && endsSentence(t); }))
    return true;
  return std::all_of(trimmed.begin(), trimmed.end(), [](const QString& t) { return isShortLine(t); });
}

std::vector<std::vector<KVOCRLine>> buildReflowUnits(const std::vector<KVOCRParagraph>& paragraphs) {
  std::vector<std::vector<KVOCRLine>> units;
  for (ReadingBlock& block : readingOrderLines(paragraphs)) {
    if (shouldTranslateLinesSeparately(textsOf(block))) {
      // Moves lines out of the block, so the texts must have been read before.
      for (KVOCRLine& line : block) units.push_back({std::move(line)});
    } else {
      units.push_back(std::move(block));
    }
  }
  return units;
}

std::vector<std::vector<QUuid>> multiLineParagraphUnits(const std::vector<KVOCRParagraph>& paragraphs) {
  std::vector<std::vector<QUuid>> units;
  for (const ReadingBlock& block : readingOrderLines(paragraphs)) {
    if (block.size() < 2) continue;
    // A blank trimmed line counts as long here.
    if (std::all_of(block.begin(), block.end(), [](const KVOCRLine& line) { return isShortLine(line.text); })) continue;
    units.push_back(idsOf(block));
  }
  return units;
}

void assignTranslations(const QStringList& texts, const std::vector<QUuid>& ids, LineTranslations& into) {
  QStringList trimmed;
  for (const QString& text : texts) trimmed << text::trimmedWhitespaceAndNewlines(text);
  // Also returns for an empty list, for which all_of is true.
  if (std::all_of(trimmed.begin(), trimmed.end(), [](const QString& t) { return t.isEmpty(); })) return;
  // Ids beyond the last text keep the entry they had: two texts for three ids leave the third
  // alone.
  const std::size_t count = std::min(static_cast<std::size_t>(trimmed.size()), ids.size());
  for (std::size_t i = 0; i < count; ++i) {
    const QString& text = trimmed[static_cast<qsizetype>(i)];
    // Reached when one id gets several texts and the first is blank, as with "" and "x": nothing
    // is written.
    if (text.isEmpty() && ids.size() == 1) continue;
    into[ids[i]] = text;
  }
}

void assignUnitTranslation(const QString& text, const std::vector<KVOCRLine>& lines, LineTranslations& into) {
  if (lines.size() < 2) {
    assignTranslations({text}, idsOf(lines), into);
    return;
  }
  assignTranslations(TranslateLineSplit::split(text, textsOf(lines)), idsOf(lines), into);
}

}  // namespace kelvane::render
