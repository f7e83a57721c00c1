// The six one-digit boxes of the e-mail sign-in's code step, as rules over two pieces of the pane's
// state: the boxes' digits and which input holds the keyboard focus. The widgets only call these;
// a rule that completes the code says so, and the pane then submits it.
//
// A digit is any character with a Unicode numeric type (decimal digits of every script, full-width
// digits, circled numbers, fractions and other numerals), read per code point: a numeral outside
// the basic plane is one digit, not two halves.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace kelvane {

// An input of the sign-in pane that can hold the keyboard focus: the e-mail field or a code box.
struct GlobalLoginField {
  enum class Kind { email, otp };
  Kind kind = Kind::email;
  int box = 0;  // for `otp`: 0 to 5

  static GlobalLoginField emailField() { return {Kind::email, 0}; }
  static GlobalLoginField otp(int box) { return {Kind::otp, box}; }
  bool operator==(const GlobalLoginField&) const = default;
};

struct GlobalLoginCode {
  static constexpr int kBoxes = 6;
  // Each entry is empty or holds one digit.
  std::array<QString, kBoxes> digits;
  std::optional<GlobalLoginField> focus;

  // Every box holds a digit.
  bool complete() const;
  QString joined() const;
};

// The digits of `text` in order, each a string of its own (one or two UTF-16 units).
QStringList codeDigits(const QString& text);

// The rules below return true when they ask the pane to submit the code.
//
// Places the first six digits of `text` from box `from` on; digits that would go past the last box
// are dropped. The focus goes to the box after the last digit's place, or, past the last box, is
// cleared and the code submitted when every box holds a digit. Used for a paste and for a code the
// server echoed.
bool fillDigits(GlobalLoginCode& code, const QString& text, int from);
// The whole new text of box `box` after the user edited it: two or more digits (a paste, or a
// digit typed into a filled box) spread from that box; one digit is stored and the focus moves on
// (the last box clears it and submits a complete code); no digit empties the box.
bool applyBoxInput(GlobalLoginCode& code, const QString& text, int box);
// Delete pressed in box `box`: a filled box, or the first, is emptied where it is; an empty box
// after the first empties the one before it and moves the focus there.
void backspaceBox(GlobalLoginCode& code, int box);

}  // namespace kelvane
