/*
 * Cuts a title around its match and turns the pieces into layout formats; both steps count in
 * QString units, so the second finds the match's offset by adding up the piece lengths.
 */
#include "ai_title_highlight.h"

namespace kelvane {

std::vector<AITitlePiece> titlePieces(const QString& title, const std::optional<AITextRange>& range) {
  if (!range || range->location == kTitleRangeNotFound || range->location < 0 || range->length < 0) return {{title}};
  const qsizetype size = title.size();
  // Written so that a location near the largest value cannot overflow.
  if (range->location > size || range->length > size - range->location) return {{title}};
  return {{title.left(range->location)},
          {title.mid(range->location, range->length), true},
          {title.mid(range->location + range->length)}};
}

QList<QTextLayout::FormatRange> highlightFormats(const std::vector<AITitlePiece>& pieces, const QColor& background,
                                                 qsizetype visibleLength) {
  QList<QTextLayout::FormatRange> formats;
  qsizetype at = 0;
  for (const AITitlePiece& piece : pieces) {
    // For a match at 7 of length 4 and 9 visible characters, end is min(11, 9) = 9 and the span is
    // 2 long. With 5 visible, end falls below at and nothing is added.
    const qsizetype end = std::min(at + piece.text.size(), visibleLength);
    if (piece.highlighted && end > at) {
      QTextLayout::FormatRange range;
      range.start = static_cast<int>(at);
      range.length = static_cast<int>(end - at);
      range.format.setBackground(background);
      formats.append(range);
    }
    at += piece.text.size();
  }
  return formats;
}

}  // namespace kelvane
