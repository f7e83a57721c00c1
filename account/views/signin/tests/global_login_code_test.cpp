// The code boxes' input rules as a user meets them: pastes, typing into empty and filled boxes,
// letters, Delete, and digits of other scripts, each case from a set of boxes and a focus to the
// boxes, the focus and whether the code was submitted.
#include <gtest/gtest.h>

#include "global_login_code.h"

namespace kelvane {
namespace {

using Field = GlobalLoginField;

// Boxes written as six characters, '.' for an empty box.
GlobalLoginCode boxes(const QString& six, std::optional<Field> focus) {
  // The string must have at least six characters, as at() does no padding. A dot leaves its box as
  // the new code has it.
  GlobalLoginCode code;
  for (int i = 0; i < GlobalLoginCode::kBoxes; ++i)
    if (six.at(i) != QLatin1Char('.')) code.digits[std::size_t(i)] = six.at(i);
  code.focus = focus;
  return code;
}
// The bars show where each box ends, so "12" in one box cannot pass for 1 and 2 in two. They also
// keep a digit made of two UTF-16 units, such as 𝟙, readable as one box.
QString shown(const GlobalLoginCode& code) {
  QStringList all;
  for (const QString& digit : code.digits) all << (digit.isEmpty() ? QStringLiteral(".") : digit);
  return all.join(QLatin1Char('|'));
}
// Spells the focus out, so that a failed comparison prints "box 3" or "none" rather than raw
// bytes.
std::string focusText(const std::optional<Field>& focus) {
  if (!focus) return "none";
  return focus->kind == Field::Kind::email ? "email" : "box " + std::to_string(focus->box);
}

// Each row sets up its own boxes, so the order of the rows does not matter. In an edit, the text
// is the box's whole content afterwards, old digit included: "37" in box 2, which held 3, leaves 3
// there, puts 7 in box 3 and moves the focus to box 4. The rows that fill the last box expect no
// focus, whether or not the code is complete.
TEST(GlobalLoginCode, BoxInputAndFill) {
  const std::optional<Field> none;
  const struct {
    const char* what;
    QString before;
    std::optional<Field> focus;
    bool fill;  // fillDigits (an echoed code) in place of an edit of the box
    int box;
    QString text;
    QString after;
    std::optional<Field> focusAfter;
    bool submitted;
  } cases[] = {
      {"a pasted code fills every box and submits", "......", Field::otp(0), false, 0, "123456", "1|2|3|4|5|6", none,
       true},
      {"spaces are dropped, digits past the sixth too", "......", Field::otp(0), false, 0, "12 34 56 78", "1|2|3|4|5|6",
       none, true},
      {"a code pasted into box 3 starts there; incomplete, not submitted", "......", Field::otp(3), false, 3, "9876",
       ".|.|.|9|8|7", none, false},
      {"the same paste over filled first boxes submits", "111...", Field::otp(3), false, 3, "9876", "1|1|1|9|8|7", none,
       true},
      {"a digit typed into a filled box goes to the next", "..3...", Field::otp(2), false, 2, "37", ".|.|3|7|.|.",
       Field::otp(4), false},
      {"one digit moves the focus on", "......", Field::otp(0), false, 0, "4", "4|.|.|.|.|.", Field::otp(1), false},
      {"a letter into an empty box leaves it empty", "......", Field::otp(2), false, 2, "a", ".|.|.|.|.|.",
       Field::otp(2), false},
      {"a letter after the digit of a filled box moves on", "..3...", Field::otp(2), false, 2, "3a", ".|.|3|.|.|.",
       Field::otp(3), false},
      {"the sixth digit with a gap before it clears the focus, no submit", "1.345.", Field::otp(5), false, 5, "6",
       "1|.|3|4|5|6", none, false},
      {"the sixth digit completing the code submits", "12345.", Field::otp(5), false, 5, "6", "1|2|3|4|5|6", none,
       true},
      {"an emptied box stays where it is", "123...", Field::otp(2), false, 2, "", "1|2|.|.|.|.", Field::otp(2), false},
      {"Arabic-Indic digits count", "......", Field::otp(0), false, 0, QStringLiteral("١٢٣٤٥٦"),
       QStringLiteral("١|٢|٣|٤|٥|٦"), none, true},
      {"full-width digits count", "......", Field::otp(0), false, 0, QStringLiteral("１２３"),
       QStringLiteral("１|２|３|.|.|."), Field::otp(3), false},
      {"a numeral outside the basic plane is one digit", "......", Field::otp(0), false, 0, QStringLiteral("𝟙"),
       QStringLiteral("𝟙|.|.|.|.|."), Field::otp(1), false},
      {"an echoed code fills from box 0 and submits", "......", Field::emailField(), true, 0, "654321", "6|5|4|3|2|1",
       none, true},
      {"an echoed code of four digits leaves the focus after them", "......", none, true, 0, "6543", "6|5|4|3|.|.",
       Field::otp(4), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GlobalLoginCode code = boxes(c.before, c.focus);
    // Both functions change the code in place and return whether it is to be submitted. The box is
    // where the digits start; the rows that fill use 0.
    const bool submitted = c.fill ? fillDigits(code, c.text, c.box) : applyBoxInput(code, c.text, c.box);
    EXPECT_EQ(shown(code).toStdString(), c.after.toStdString());
    // Focus and submission are checked apart because one does not imply the other: "1.345." with a
    // 6 in the last box loses the focus, yet the gap in box 1 keeps it from being submitted.
    EXPECT_EQ(focusText(code.focus), focusText(c.focusAfter));
    EXPECT_EQ(submitted, c.submitted);
  }
}

// The expected focus is a plain box number here, since Delete leaves the focus on a box in every
// row. From "123..." with the focus in the empty box 3, the 3 in box 2 goes and the focus follows
// it there; in box 0 there is no box before to move to.
TEST(GlobalLoginCode, Delete) {
  const struct {
    const char* what;
    QString before;
    int box;
    QString after;
    int focusAfter;
  } cases[] = {
      {"a filled box is emptied, the focus stays", "1234..", 3, "1|2|3|.|.|.", 3},
      {"an empty box empties the one before and moves there", "123...", 3, "1|2|.|.|.|.", 2},
      {"the empty first box changes nothing", "......", 0, ".|.|.|.|.|.", 0},
      {"the filled first box is emptied", "1.....", 0, ".|.|.|.|.|.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The focus starts on the box that gets the key, so a row expecting the same number checks
    // that it stayed.
    GlobalLoginCode code = boxes(c.before, Field::otp(c.box));
    backspaceBox(code, c.box);
    EXPECT_EQ(shown(code).toStdString(), c.after.toStdString());
    EXPECT_EQ(focusText(code.focus), focusText(Field::otp(c.focusAfter)));
  }
}

}  // namespace
}  // namespace kelvane
