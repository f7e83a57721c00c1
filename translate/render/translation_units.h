// Translation units cut from the reading blocks of a recognition, and the write-back of their
// translations per recognised line into the translation map. Shared by the system engine's path
// (one request per unit) and the local pipeline.
#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

#include <map>
#include <vector>

#include "ocr_result.h"
#include "reading_blocks.h"

namespace kelvane::render {

// Translated texts by the id of the recognised line they belong to; an entry may be empty. The
// write-backs only insert or replace entries, never remove one.
using LineTranslations = std::map<QUuid, QString>;

// The reading blocks of all paragraphs' lines, taken paragraph after paragraph.
std::vector<ReadingBlock> readingOrderLines(const std::vector<KVOCRParagraph>& paragraphs);

// False for fewer than two lines. Otherwise true when every trimmed line ends in one of . ! ? 。
// ！ ？ …, else when every line is short (isShortLine); a blank line makes it false.
bool shouldTranslateLinesSeparately(const QStringList& lines);

// The system engine's units: each block whole, or line by line when its lines are translated
// separately.
std::vector<std::vector<KVOCRLine>> buildReflowUnits(const std::vector<KVOCRParagraph>& paragraphs);

// The line ids of the blocks of two or more lines that hold at least one line that is not short,
// which the renderer reflows as one paragraph.
std::vector<std::vector<QUuid>> multiLineParagraphUnits(const std::vector<KVOCRParagraph>& paragraphs);

// Writes the trimmed texts to the ids pairwise, as far as the shorter list reaches. Nothing at all
// when every text is blank; a blank text is written beside other texts, but not for a single id.
void assignTranslations(const QStringList& texts, const std::vector<QUuid>& ids, LineTranslations& into);

// Writes one unit's translation: whole to a single line, else split over the lines in proportion
// to their recognised texts (some lines may get an empty text).
void assignUnitTranslation(const QString& text, const std::vector<KVOCRLine>& lines, LineTranslations& into);

}  // namespace kelvane::render
