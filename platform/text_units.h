// The character-level rules that recognised text and code payloads share: characters are
// grapheme clusters, and the White_Space and Alphabetic properties and case mappings come from
// ICU, so they match the Unicode tables rather than Qt's own.
#pragma once

#include <QString>
#include <QStringView>

#include <vector>

namespace kelvane::text {

// The grapheme-cluster boundaries of `s` in UTF-16 offsets, 0 and s.size() included.
std::vector<qsizetype> graphemeBoundaries(QStringView s);

// Number of grapheme clusters.
qsizetype characterCount(QStringView s);

// The first Unicode scalar of `s` (U+FFFD for an empty view).
char32_t firstScalar(QStringView s);

// True when the first scalar of the character has the White_Space property.
bool isWhiteSpace(QStringView character);
// True when the first scalar of the character has the Alphabetic property.
bool isLetter(QStringView character);
// True when the first scalar of the character is a number (general category Nd, Nl or No).
bool isNumber(QStringView character);
// True when the first scalar of the character has the Lowercase property.
bool isLowercase(QStringView character);

// Trimmed of the tab, Unicode space separators and U+000A..U+000D, U+0085, U+2028, U+2029.
QString trimmedWhitespaceAndNewlines(QStringView s);
// Trimmed of the tab and Unicode space separators only.
QString trimmedSpacesAndTabs(QStringView s);

// Full Unicode case mappings (root locale).
QString lowercased(QStringView s);
QString uppercased(QStringView s);

}  // namespace kelvane::text
