/*
 * Flattens recognised paragraphs into one string and tests characters against fixed Unicode
 * ranges.
 */
#include "ocr_result.h"

#include <QList>

namespace kelvane {

QString paragraphTexts(const std::vector<KVOCRParagraph>& paragraphs) {
  QString out;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    // Goes between paragraphs: two give one separator, one gives none, and an empty list gives an
    // empty string.
    if (i > 0) out += QStringLiteral("\n\n");
    out += paragraphs[i].text;
  }
  return out;
}

namespace KVOCR {

bool isCJK(QStringView character) {
  for (const char32_t c : character.toUcs4()) {
    if ((c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
        (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF))
      return true;
  }
  return false;
}

}  // namespace KVOCR

}  // namespace kelvane
