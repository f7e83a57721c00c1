/*
 * Checks the rules that turn typed text into a quality or a target size. The text is first reduced
 * to its digits and then parsed; the result is limited to the allowed range or, when nothing
 * usable was typed, given up or replaced by the stored value. Sizes also carry a unit, which
 * decides both how a number is read and how a stored size is shown.
 */
#include <gtest/gtest.h>

#include "custom_value_entry.h"

namespace kelvane {
namespace {

// The KB and MB of the fields are binary units, so 1 KB stands for 1024 bytes.
constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * 1024;

// Signs and points are dropped rather than understood: "-12" gives 12 and "1.5" gives 15. The
// largest signed 64-bit value still parses, and one more gives nothing instead of wrapping.
TEST(CustomValueEntry, DigitsOfAnyScriptAreKeptButOnlyAsciiParses) {
  struct Case {
    QString text;
    QString digits;
    std::optional<std::int64_t> parsed;
  };
  const Case cases[] = {
      {"7a5", "75", 75},
      {" -12 ", "12", 12},
      {"1.5", "15", 15},
      {"abc", "", std::nullopt},
      {"", "", std::nullopt},
      // CJK numerals carry a numeric type: kept, then the parse fails.
      {QStringLiteral("一二三"), QStringLiteral("一二三"), std::nullopt},
      {QStringLiteral("٣"), QStringLiteral("٣"), std::nullopt},    // Arabic-Indic three
      {QStringLiteral("1½"), QStringLiteral("1½"), std::nullopt},  // vulgar fraction
      {QStringLiteral("５"), QStringLiteral("５"), std::nullopt},  // full-width digit
      // A digit with a combining mark is one character, and not an ASCII digit.
      {QStringLiteral("5\u0301"), QStringLiteral("5\u0301"), std::nullopt},
      {"9223372036854775807", "9223372036854775807", INT64_MAX},
      {"9223372036854775808", "9223372036854775808", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entryDigits(c.text), c.digits) << c.text.toStdString();
    EXPECT_EQ(parseSignedEntry(c.text), c.parsed) << c.text.toStdString();
  }
  EXPECT_EQ(parseUnsignedEntry("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parseUnsignedEntry("18446744073709551616"), std::nullopt);
}

TEST(CustomValueEntry, QualityCommitsAndSteps) {
  // Numbers are limited to 1 to 100, but text too long for 64 bits fails in the parse and so
  // commits nothing rather than 100.
  const std::pair<QString, std::optional<int>> commits[] = {
      {"150", 100},          {"0", 1},           {"7a5", 75},
      {"abc", std::nullopt}, {"", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, expected] : commits) EXPECT_EQ(committedQuality(text), expected) << text.toStdString();

  struct Step {
    QString text;
    int stored, step, expected;
  };
  // A step starts from the typed number when it parses and from the stored one otherwise: "40"
  // with 80 stored steps down to 39, "abc" steps up to 81. Stepping up from the largest 64-bit
  // value must not overflow.
  const Step steps[] = {
      {"100", 50, +1, 100}, {"1", 50, -1, 1},   {"abc", 80, +1, 81},
      {"", 1, -1, 1},       {"40", 80, -1, 39}, {"9223372036854775807", 80, +1, 100},
  };
  for (const Step& s : steps) EXPECT_EQ(steppedQuality(s.text, s.stored, s.step), s.expected) << s.text.toStdString();
}

TEST(CustomValueEntry, TargetSizeIsShownInTheUnitThatFitsIt) {
  struct Case {
    std::uint64_t bytes;
    KVTargetUnit unit;
    KVTargetDisplay shown;
  };
  // A preset size shows empty text. Other sizes choose their own unit, whichever was active: 2 MiB
  // shows as 2 MB, and 150,000 / 1024 = 146.5 falls just short of the half and shows as 146 KB.
  const Case cases[] = {
      {204'800, KVTargetUnit::mb, {"", KVTargetUnit::mb}},  // a preset keeps the unit
      {1'048'576, KVTargetUnit::kb, {"", KVTargetUnit::kb}},    {2 * MiB, KVTargetUnit::kb, {"2", KVTargetUnit::mb}},
      {150'000, KVTargetUnit::mb, {"146", KVTargetUnit::kb}},   {10'240, KVTargetUnit::kb, {"10", KVTargetUnit::kb}},
      {1536, KVTargetUnit::kb, {"2", KVTargetUnit::kb}},  // halves round up
      {100 * MiB, KVTargetUnit::kb, {"100", KVTargetUnit::mb}},
  };
  for (const Case& c : cases) EXPECT_EQ(targetDisplay(c.bytes, c.unit), c.shown) << c.bytes;
}

TEST(CustomValueEntry, TargetSizeCommitsStepsAndUnitChanges) {
  // Unlike a quality, a size of 0 is refused and not raised to 1.
  const std::tuple<QString, KVTargetUnit, std::optional<std::uint64_t>> commits[] = {
      {"2048", KVTargetUnit::kb, 2 * MiB},
      {"1024", KVTargetUnit::kb, MiB},
      {"5", KVTargetUnit::kb, 5 * KiB},
      {"200", KVTargetUnit::mb, 200 * MiB},
      {"1.5", KVTargetUnit::mb, 15 * MiB},
      {"0", KVTargetUnit::kb, std::nullopt},
      {"abc", KVTargetUnit::kb, std::nullopt},
      {QStringLiteral("一二三"), KVTargetUnit::kb, std::nullopt},
      {"99999999", KVTargetUnit::mb, kMaxTargetUnits * MiB},  // capped units, no overflow
  };
  for (const auto& [text, unit, expected] : commits)
    EXPECT_EQ(committedTargetBytes(text, unit), expected) << text.toStdString();

  // Up from an empty field with the 100 KiB preset stored: 101 KiB.
  EXPECT_EQ(steppedTargetBytes("", 102'400, KVTargetUnit::kb, +1), 103'424u);
  EXPECT_EQ(steppedTargetBytes("1", 102'400, KVTargetUnit::kb, -1), 1 * KiB);  // raised to 1
  // The stored 0 plays no part, because the typed 3 parses: 3 - 1 = 2 MB.
  EXPECT_EQ(steppedTargetBytes("3", 0, KVTargetUnit::mb, -1), 2 * MiB);
  // The limit applies to the number of units, before it is multiplied by the unit's size.
  EXPECT_EQ(steppedTargetBytes("99999999", 0, KVTargetUnit::kb, +1), kMaxTargetUnits * KiB);

  // "300" KB active, switched to MB: 300 MiB (the model clamps it).
  EXPECT_EQ(unitChangedTargetBytes("300", 300 * KiB, KVTargetUnit::mb), 300 * MiB);
  // A preset selected: the unit only moves.
  EXPECT_EQ(unitChangedTargetBytes("", 204'800, KVTargetUnit::mb), std::nullopt);
  // A typed 0 is no valid size, so the change of unit has nothing to commit, although 300 KiB is
  // stored.
  EXPECT_EQ(unitChangedTargetBytes("0", 300 * KiB, KVTargetUnit::mb), std::nullopt);
}

}  // namespace
}  // namespace kelvane
