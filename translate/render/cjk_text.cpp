#include "cjk_text.h"

#include "text_units.h"

namespace kelvane {

namespace {

bool isCJK(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

constexpr qsizetype kShortCJKCharacters = 6;
constexpr qsizetype kShortWords = 3;

}  // namespace

QString cjkScalars(QStringView text) {
  QString kept;
  // Every listed range lies in the basic plane: no surrogate pair can match.
  for (const QChar c : text)
    if (isCJK(c.unicode())) kept += c;
  return kept;
}

qsizetype wordCount(QStringView text) {
  qsizetype words = 0;
  bool inWord = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const bool space = text::isWhiteSpace(text.mid(i, text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1));
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return words;
}

bool isShortLine(QStringView line) {
  const QString trimmed = text::trimmedWhitespaceAndNewlines(line);
  if (trimmed.isEmpty()) return false;
  const qsizetype cjk = cjkScalars(trimmed).size();
  if (cjk > 0) return cjk <= kShortCJKCharacters;
  return wordCount(trimmed) <= kShortWords;
}

}  // namespace kelvane
