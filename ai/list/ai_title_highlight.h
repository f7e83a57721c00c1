// The title of a conversation with its search match marked: the title cut into the text before
// the match, the match and the text after it, at UTF-16 offsets (QString indices), or the whole
// title when there is no usable match.
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QTextLayout>

#include <limits>
#include <optional>
#include <vector>

#include "rules.h"

namespace kelvane {

// A location meaning "no match" (as a search that found nothing reports it).
inline constexpr qsizetype kTitleRangeNotFound = std::numeric_limits<qsizetype>::max();

struct AITitlePiece {
  QString text;
  bool highlighted = false;
  bool operator==(const AITitlePiece&) const = default;
};

// One plain piece for no range, a not-found or negative location, a negative length, or a range
// that reaches past the end of the title; otherwise three pieces (before, match, after), any of
// which may be empty.
std::vector<AITitlePiece> titlePieces(const QString& title, const std::optional<AITextRange>& range);

// The pieces' highlight as layout formats over the pieces joined, cut off at `visibleLength`
// characters (the part of the title that is drawn before an ellipsis); empty matches give none.
QList<QTextLayout::FormatRange> highlightFormats(const std::vector<AITitlePiece>& pieces, const QColor& background,
                                                 qsizetype visibleLength);

}  // namespace kelvane
