/*
 * Splits UTF-16 text into grapheme clusters with an ICU break iterator, and tests, trims and
 * case-maps it by ICU's tables. Qt and ICU both count in UTF-16 units, so ICU's boundaries index
 * the QStringView directly. The tests on a view go through firstScalar and ignore what follows it,
 * so they expect one cluster at a time. Both trims run the same loop in trimmedBy and differ in
 * their predicate alone.
 */
#include "text_units.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace kelvane::text {

namespace {

// The cast holds because UChar and QChar are both 16-bit units. The length is narrowed to 32 bits,
// so `s` must be shorter than 2^31 units.
icu::UnicodeString toIcu(QStringView s) {
  return icu::UnicodeString(reinterpret_cast<const UChar*>(s.utf16()), static_cast<int32_t>(s.size()));
}

QString fromIcu(const icu::UnicodeString& s) {
  return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

bool isNewlineOrTab(char32_t c) {
  return c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isSpaceSeparator(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

// The scalar that starts at `i`, or the one that ends at `end` when `backwards`; `width` is its
// length in UTF-16 units.
char32_t scalarAt(QStringView s, qsizetype i, qsizetype& width) {
  // An unpaired surrogate comes back as its own value with width 1, so a caller that steps by
  // `width` moves on even in malformed text.
  if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
    width = 2;
    return QChar::surrogateToUcs4(s[i], s[i + 1]);
  }
  width = 1;
  return s[i].unicode();
}

// When everything is dropped, `begin` reaches `end`, the second loop does not run and the result
// is an empty string.
template <class Dropped>
QString trimmedBy(QStringView s, Dropped dropped) {
  qsizetype begin = 0;
  qsizetype end = s.size();
  qsizetype width = 1;
  while (begin < end && dropped(scalarAt(s, begin, width))) begin += width;
  while (end > begin) {
    qsizetype start = end - 1;
    // Steps onto the high half so that a pair is judged and dropped as one scalar, without going
    // back past `begin`.
    if (start > begin && s[start].isLowSurrogate() && s[start - 1].isHighSurrogate()) --start;
    if (!dropped(scalarAt(s, start, width))) break;
    end = start;
  }
  return s.mid(begin, end - begin).toString();
}

}  // namespace

std::vector<qsizetype> graphemeBoundaries(QStringView s) {
  // The leading 0 is there even for empty text, which lets characterCount subtract one without a
  // special case.
  std::vector<qsizetype> bounds{0};
  if (s.isEmpty()) return bounds;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {
    // Without ICU's data every code point counts as one character.
    for (qsizetype i = 0; i < s.size();) {
      // For "e" followed by U+0301 this gives {0, 1, 2}, where ICU gives {0, 2}.
      i += (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ? 2 : 1;
      bounds.push_back(i);
    }
    return bounds;
  }
  const icu::UnicodeString text = toIcu(s);
  // The iterator refers to `text` instead of copying it, so the string must stay alive and
  // unchanged until the loop is done.
  it->setText(text);
  it->first();
  for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) bounds.push_back(b);
  if (bounds.back() != s.size()) bounds.push_back(s.size());
  return bounds;
}

// Each cluster lies between two neighbouring boundaries: "ab" gives {0, 1, 2}, so 2.
qsizetype characterCount(QStringView s) { return static_cast<qsizetype>(graphemeBoundaries(s).size()) - 1; }

char32_t firstScalar(QStringView s) {
  if (s.isEmpty()) return 0xFFFD;
  if (s[0].isHighSurrogate() && s.size() > 1 && s[1].isLowSurrogate()) return QChar::surrogateToUcs4(s[0], s[1]);
  return s[0].unicode();
}

bool isWhiteSpace(QStringView character) {
  return !character.isEmpty() && u_hasBinaryProperty(static_cast<UChar32>(firstScalar(character)), UCHAR_WHITE_SPACE);
}

bool isLetter(QStringView character) {
  return !character.isEmpty() && u_hasBinaryProperty(static_cast<UChar32>(firstScalar(character)), UCHAR_ALPHABETIC);
}

bool isNumber(QStringView character) {
  if (character.isEmpty()) return false;
  // The mask turns the category into a single bit, so one AND tests all three; "½" (No) passes as
  // "7" (Nd) does.
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(firstScalar(character)));
  return (mask & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool isLowercase(QStringView character) {
  return !character.isEmpty() && u_hasBinaryProperty(static_cast<UChar32>(firstScalar(character)), UCHAR_LOWERCASE);
}

QString trimmedWhitespaceAndNewlines(QStringView s) {
  return trimmedBy(s, [](char32_t c) { return isNewlineOrTab(c) || isSpaceSeparator(c); });
}

QString trimmedSpacesAndTabs(QStringView s) {
  return trimmedBy(s, [](char32_t c) { return c == 0x09 || isSpaceSeparator(c); });
}

// The root locale keeps language rules out: "I" becomes "i" under a Turkish desktop too.
QString lowercased(QStringView s) {
  icu::UnicodeString u = toIcu(s);
  u.toLower(icu::Locale::getRoot());
  return fromIcu(u);
}

// The result can be longer than the input ("ß" becomes "SS"), so offsets into `s` do not carry
// over.
QString uppercased(QStringView s) {
  icu::UnicodeString u = toIcu(s);
  u.toUpper(icu::Locale::getRoot());
  return fromIcu(u);
}

}  // namespace kelvane::text
