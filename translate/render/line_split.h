// Breaking translated text into lines: break units that keep closing punctuation off the start of
// a line and opening brackets off its end, the proportional share of one translation over several
// recognised lines, and the re-break of a paragraph's lines for a larger common scale.
//
// A "character" here is a grapheme cluster; every index and offset counts them.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace kelvane::render::TranslateLineSplit {

// A run of characters that a line break never splits.
struct Unit {
  qsizetype start = 0;  // first character
  qsizetype end = 0;    // one past the last character
  // Whitespace separated it from the previous unit (never for the first unit).
  bool spaceBefore = false;
  // Character cells: 2 per wide character, 1 per other, plus 1 for the space before.
  int width = 0;
  bool operator==(const Unit&) const = default;
};

// A text's characters (grapheme clusters), in order.
QStringList characters(QStringView text);

// Characters that may not begin a line (closing punctuation, small kana, ...) and that may not end
// one (opening brackets and quotes).
const std::set<QString>& noLineStart();
const std::set<QString>& noLineEnd();

// True when any scalar of the character lies in a wide (CJK, Hangul, full-width, emoji) range.
bool isWide(QStringView character);

// The break units of `characters` in text order; none for an empty or whitespace-only text.
std::vector<Unit> units(const QStringList& characters);

// The character offsets where the text's words start and end, by ICU's word segmentation
// (dictionary based for Han, kana and Thai).
std::set<qsizetype> wordBoundaries(const QString& text);

// n - 1 non-decreasing unit indices for the n source lines: line k ends before unit breaks[k].
// Each line takes a share of the units' cells in proportion to its own trimmed cell count; CJK text
// is not broken inside a word when a word boundary lies near.
std::vector<qsizetype> proportionalBreaks(const QStringList& sourceLines, const std::vector<Unit>& units,
                                          const QStringList& characters, const std::set<qsizetype>& wordBoundaries);

// One trimmed text per pair of consecutive bounds of [0] + breaks + [units.size()].
QStringList lineTexts(const std::vector<Unit>& units, const QStringList& characters,
                      const std::vector<qsizetype>& breaks);

// `text` shared over the source lines: exactly one text per source line (some possibly empty).
QStringList split(const QString& text, const QStringList& sourceLines);

// Measured widths by text, kept by the caller for one paragraph.
using WidthCache = QHash<QString, double>;
// The typographic advance of a text set on one line in the paragraph's font.
using MeasureText = std::function<double(const QString&)>;

// The cached width of `text`, measured and stored on a miss.
double measureTextWidth(const QString& text, WidthCache& cache, const MeasureText& measure);

// New breaks for a paragraph's lines when moving them lets every line fit its width at a scale
// more than `minGain` above the current one; exactly lines.size() texts (some possibly empty), or
// none when the current lines should stay.
std::optional<QStringList> rebalance(const QStringList& lines, const std::vector<double>& widths,
                                     const MeasureText& measure, WidthCache& widthCache, double minGain);

}  // namespace kelvane::render::TranslateLineSplit
