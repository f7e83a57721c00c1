/*
 * Applies edits to the code boxes without touching a widget: each rule changes the digits and the
 * wanted focus in the state it is given. Typed and pasted text is first reduced to its numerals,
 * so separators vanish: "12-34" yields four digits.
 */
#include "global_login_code.h"

#include <unicode/uchar.h>

namespace kelvane {

bool GlobalLoginCode::complete() const {
  for (const QString& digit : digits)
    if (digit.isEmpty()) return false;
  return true;
}

QString GlobalLoginCode::joined() const {
  QString all;
  for (const QString& digit : digits) all += digit;
  return all;
}

QStringList codeDigits(const QString& text) {
  QStringList digits;
  for (qsizetype i = 0; i < text.size();) {
    const char32_t point = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()
                               ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                               : char32_t(text.at(i).unicode());
    // Stepping by the code point's length keeps a surrogate pair together; an unpaired half counts
    // as one unit and is tested alone.
    const qsizetype units = point > 0xFFFF ? 2 : 1;
    if (u_getIntPropertyValue(UChar32(point), UCHAR_NUMERIC_TYPE) != U_NT_NONE) digits << text.mid(i, units);
    i += units;
  }
  return digits;
}

bool fillDigits(GlobalLoginCode& code, const QString& text, int from) {
  const QStringList kept = codeDigits(text).mid(0, GlobalLoginCode::kBoxes);
  for (int k = 0; k < int(kept.size()); ++k)
    if (from + k >= 0 && from + k < GlobalLoginCode::kBoxes) code.digits[std::size_t(from + k)] = kept[k];
  // The place after the last digit: three digits from box 2 fill 2, 3 and 4 and give 5. Text
  // without digits leaves the focus at the starting box.
  const int next = from + int(kept.size());
  if (next < GlobalLoginCode::kBoxes) {
    code.focus = GlobalLoginField::otp(next);
    return false;
  }
  code.focus.reset();
  return code.complete();
}

bool applyBoxInput(GlobalLoginCode& code, const QString& text, int box) {
  if (box < 0 || box >= GlobalLoginCode::kBoxes) return false;
  const QStringList digits = codeDigits(text);
  // With "3" in box 2, typing 7 after it gives "37": box 2 keeps 3, box 3 takes 7 and the focus
  // goes to box 4.
  if (digits.size() >= 2) return fillDigits(code, digits.mid(0, GlobalLoginCode::kBoxes - box).join(QString()), box);
  if (digits.size() == 1) {
    code.digits[std::size_t(box)] = digits.front();
    if (box < GlobalLoginCode::kBoxes - 1) {
      code.focus = GlobalLoginField::otp(box + 1);
      return false;
    }
    code.focus.reset();
    return code.complete();
  }
  code.digits[std::size_t(box)].clear();
  return false;
}

void backspaceBox(GlobalLoginCode& code, int box) {
  if (box < 0 || box >= GlobalLoginCode::kBoxes) return;
  if (!code.digits[std::size_t(box)].isEmpty() || box == 0) {
    code.digits[std::size_t(box)].clear();
    return;
  }
  code.digits[std::size_t(box - 1)].clear();
  code.focus = GlobalLoginField::otp(box - 1);
}

}  // namespace kelvane
