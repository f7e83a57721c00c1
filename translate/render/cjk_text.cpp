/*
 * Counts CJK characters and whitespace-separated words so that isShortLine can judge a line by one
 * of the two counts.
 */
#include "cjk_text.h"

#include <utility>

#include "text_units.h"

namespace kelvane {

namespace {

constexpr qsizetype kShortCJKCharacters = 6;
constexpr qsizetype kShortWords = 3;

}  // namespace

bool isCJKScalar(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

QString cjkScalars(QStringView text) {
  QString kept;
  // Every listed range lies in the basic plane: no surrogate pair can match.
  for (const QChar c : text)
    if (isCJKScalar(c.unicode())) kept += c;
  return kept;
}

QStringList whitespacePieces(QStringView text) {
  QStringList pieces;
  QString piece;
  for (qsizetype i = 0; i < text.size();) {
    // A surrogate pair is taken as one scalar, so it is tested and copied whole; a high surrogate
    // at the very end is taken alone.
    const qsizetype width = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QStringView scalar = text.mid(i, width);
    if (text::isWhiteSpace(scalar)) {
      if (!piece.isEmpty()) pieces << std::exchange(piece, QString());
    } else {
      piece += scalar;
    }
    i += width;
  }
  if (!piece.isEmpty()) pieces << piece;
  return pieces;
}

qsizetype wordCount(QStringView text) { return whitespacePieces(text).size(); }

bool isShortLine(QStringView line) {
  const QString trimmed = text::trimmedWhitespaceAndNewlines(line);
  if (trimmed.isEmpty()) return false;
  const qsizetype cjk = cjkScalars(trimmed).size();
  // One CJK character is enough to switch the rule: "OK 你好" has 2, within the limit of 6, so it is
  // short whatever its word count.
  if (cjk > 0) return cjk <= kShortCJKCharacters;
  return wordCount(trimmed) <= kShortWords;
}

}  // namespace kelvane
