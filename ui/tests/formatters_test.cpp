/*
 * Checks how sizes, percentages, dates and counts are turned into text. Sizes and percentages use
 * tables built around rounding limits and the ends of the integer ranges. Dates are checked under
 * a time zone set for the whole process and put back afterwards. Counts are compared with ICU,
 * asked through a Python process, plus a few fixed strings.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QTimeZone>

#include <cstdint>
#include <ctime>
#include <limits>
#include <vector>

#include "formatters.h"
#include "test_requirements.h"
#include "ui_testing.h"

namespace kelvane::ui {
namespace {

// The true minus sign U+2212, not the ASCII hyphen; a formatter that wrote a hyphen would fail
// these comparisons.
const QString kMinus = QString(QChar(0x2212));

// The sign follows the direction of the change, not the rounded number: 1004 gives +0%, and an
// unchanged size gives a minus. For the largest output the exact figure would end in 1400; the
// expected 1600 is 2^64 * 100, the result in floating point.
TEST(Formatters, SizeChangePercent) {
  const struct {
    std::uint64_t input, output;
    QString want;
  } cases[] = {
      {0, 0, "0%"},
      {0, 500, "0%"},
      {1000, 745, kMinus + "26%"},  // 25.5 rounds away from zero
      {1000, 1000, kMinus + "0%"},
      {1000, 0, kMinus + "100%"},
      {1000, 2000, "+100%"},
      {1000, 1004, "+0%"},
      {1000, 1005, "+1%"},  // growth rounds away from zero too
      {1, std::numeric_limits<std::uint64_t>::max(), "+1844674407370955161600%"},
      {std::numeric_limits<std::uint64_t>::max(), 1, kMinus + "100%"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatSizeChangePercent(c.input, c.output), c.want) << c.input << " -> " << c.output;
}

// The decimal is dropped only when the value is exactly whole: 2048 gives "2 KB", but 1000 / 1024
// = 0.98 gives "1.0 KB". MB is the largest unit, so 5 GiB reads 5120 MB.
TEST(Formatters, CompactByteCounts) {
  const struct {
    std::uint64_t bytes;
    const char* want;
  } cases[] = {
      {0, "0 KB"},
      {512, "0.5 KB"},
      {1536, "1.5 KB"},
      {2048, "2 KB"},
      {1000, "1.0 KB"},
      {3ull << 20, "3 MB"},
      {5ull << 30, "5120 MB"},
      {(1ull << 20) + (1ull << 19), "1.5 MB"},
      {std::numeric_limits<std::uint64_t>::max(), "17592186044416 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatCompactByteCount(c.bytes).toStdString(), c.want) << c.bytes;
}

// Rounds to the nearest KB with halves going up, not to even: 2560 / 1024 = 2.5 gives 3. Anything
// lower than 1 KB, negative values included, shows as 1 KB.
TEST(Formatters, Kilobytes) {
  const struct {
    std::int64_t bytes;
    const char* want;
  } cases[] = {
      {std::numeric_limits<std::int64_t>::min(), "1 KB"},
      {-5, "1 KB"},
      {0, "1 KB"},
      {511, "1 KB"},
      {1535, "1 KB"},
      {1536, "2 KB"},
      {2048, "2 KB"},
      {2559, "2 KB"},
      {2560, "3 KB"},
      {std::numeric_limits<std::int64_t>::max(), "9007199254740992 KB"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatKilobytes(c.bytes).toStdString(), c.want) << c.bytes;
}

TEST(Formatters, DatesUseFixedPatternsOnThe24HourClockInLocalTime) {
  // Local time here is UTC+8 (no daylight saving), whatever the machine's zone.
  const QByteArray savedZone = qgetenv("TZ");
  // Changing TZ alone is not enough; tzset() makes the C library read it again.
  qputenv("TZ", "Asia/Shanghai");
  tzset();
  const QDateTime afternoon(QDate(2025, 3, 1), QTime(6, 5, 59), QTimeZone::utc());
  const QDateTime afterMidnight(QDate(2024, 12, 30), QTime(16, 7), QTimeZone::utc());
  // 06:05:59 UTC is 14:05:59 local: seconds are cut, not rounded up. 16:07 UTC passes midnight, so
  // the date must move on as well. These are EXPECT checks because an ASSERT would return before
  // the zone is put back.
  EXPECT_EQ(formatDateTime(afternoon), "2025-03-01 14:05");
  EXPECT_EQ(formatDateTime(afterMidnight), "2024-12-31 00:07");
  EXPECT_EQ(formatDate(afternoon), "2025-03-01");
  EXPECT_EQ(formatDate(afterMidnight), "2024-12-31");
  if (savedZone.isNull())
    qunsetenv("TZ");
  else
    qputenv("TZ", savedZone);
  tzset();
}

// ICU through Python names the same Chinese forms independently of our formatter code (its
// formatInt is 32-bit there, so numbers go in as decimal text).
std::vector<QString> pythonIcu(const QString& style, const std::vector<std::int64_t>& numbers) {
  QString script = QStringLiteral(
      "import icu, sys\n"
      "loc = icu.Locale('zh')\n"
      "f = icu.NumberFormatter.withLocale(loc)\n"
      "if sys.argv[1] == 'compact': f = f.notation(icu.Notation.compactShort())\n"
      "for a in sys.argv[2:]: print(f.formatDecimal(a.encode()))\n");
  // With -c, sys.argv[0] is "-c", so the style arrives as argv[1] and the numbers from argv[2] on.
  QStringList args{"-c", script, style};
  for (auto n : numbers) args << QString::number(n);
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"), args);
  if (!python.waitForFinished(30000) || python.exitCode() != 0) {
    // ASSERT macros need a void function, so the failure is recorded here and an empty list
    // returned; the callers' size check then stops the test.
    ADD_FAILURE() << "python3-icu did not answer: " << python.readAllStandardError().toStdString();
    return {};
  }
  std::vector<QString> out;
  // Skipping empty parts drops the piece after the last newline, leaving one entry per number.
  for (const QString& line : QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
    out.push_back(line);
  return out;
}

TEST(Formatters, CountsInTheInterfaceLanguageMatchIcu) {
  KELVANE_REQUIRE_TOOLS("/usr/bin/python3");
  const std::vector<std::int64_t> grouped{0,
                                          7,
                                          999,
                                          1000,
                                          9999,
                                          10000,
                                          1234567,
                                          -1,
                                          -9999,
                                          -12345,
                                          -10000000,
                                          std::numeric_limits<std::int64_t>::min(),
                                          std::numeric_limits<std::int64_t>::max()};
  // The list includes the smallest 64-bit value, whose magnitude does not fit in the same type, so
  // a formatter that simply negates it would overflow.
  const auto groupedWant = pythonIcu("grouped", grouped);
  // Must stop the test on a mismatch, since the loop indexes both lists with the same counter.
  ASSERT_EQ(groupedWant.size(), grouped.size());
  for (std::size_t i = 0; i < grouped.size(); ++i)
    EXPECT_EQ(formatGroupedInteger(grouped[i]), groupedWant[i]) << grouped[i];
  EXPECT_EQ(formatGroupedInteger(9999), "9,999");

  const std::vector<std::int64_t> compact{10000,  12345,   15000,     99999,
                                          123456, 1234567, 123456789, std::numeric_limits<std::int64_t>::max()};
  const auto compactWant = pythonIcu("compact", compact);
  ASSERT_EQ(compactWant.size(), compact.size());
  for (std::size_t i = 0; i < compact.size(); ++i)
    EXPECT_EQ(formatCompactCount(compact[i]), compactWant[i]) << compact[i];
  // 12345 / 10000 = 1.2345, cut to one decimal before the sign for ten thousand.
  EXPECT_EQ(formatCompactCount(12345), QStringLiteral("1.2万"));

  // Below 10000, and every negative number, take the grouped form.
  for (std::int64_t n : {std::int64_t{9999}, std::int64_t{-12345}, std::int64_t{-100000000}})
    EXPECT_EQ(formatCompactCount(n), formatGroupedInteger(n)) << n;
}

}  // namespace
}  // namespace kelvane::ui
