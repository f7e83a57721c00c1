// The language-pack texts: decimal sizes and progress, the percentage and the interrupted line with
// its retry countdown, against the Chinese table.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "l10n.h"
#include "langpack_texts.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using Reason = LangPackState::InterruptReason;

// Tables of inputs and expected results pin down how byte counts, percentages and interruption
// reasons become text, with most rows sitting on a rounding edge or outside the normal range. The
// size and progress rows spell out their text, while the interrupted line is put together from the
// same localized strings the code under test uses, so there the arithmetic is checked and not the
// wording. Time is passed in as a fixed value, so no result depends on the clock.
TEST(PackTexts, SizesAreDecimalAndRoundedAsShown) {
  // Halves round up, so 1'500'000 is 2 MB, but a single byte already shows as 1 MB, and negative
  // sizes as 0. The unit follows the bytes and not the rounded number: 999'500'000 is still below
  // a gigabyte and reads 1000 MB.
  const std::vector<std::pair<int64_t, const char*>> cases{{0, "0 MB"},
                                                           {-5, "0 MB"},
                                                           {1, "1 MB"},
                                                           {999'999, "1 MB"},
                                                           {1'000'000, "1 MB"},
                                                           {1'500'000, "2 MB"},
                                                           {2'499'999, "2 MB"},
                                                           {999'499'999, "999 MB"},
                                                           {999'500'000, "1000 MB"},
                                                           {1'000'000'000, "1.0 GB"},
                                                           {2'340'000'000, "2.3 GB"},
                                                           {std::numeric_limits<int64_t>::min(), "0 MB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(formatPackSize(bytes), QString::fromUtf8(text)) << bytes;
}

TEST(PackTexts, ProgressCapsTheDoneSideBelowAGigabyte) {
  // The total chooses the unit for both sides, hence 0.5 / 2.0 GB. In megabytes the done side is
  // cut while the total is rounded: 999'999 of 1'500'000 gives 0 / 2 MB, so progress is not shown
  // before it is made.
  const std::vector<std::tuple<int64_t, int64_t, const char*>> cases{{123'456'789, 500'000'000, "123 / 500 MB"},
                                                                     {600'000'000, 500'000'000, "500 / 500 MB"},
                                                                     {500'000'000, 2'000'000'000, "0.5 / 2.0 GB"},
                                                                     // Above a gigabyte the done side is not capped.
                                                                     {2'500'000'000, 2'000'000'000, "2.5 / 2.0 GB"},
                                                                     {0, 0, "0 / 0 MB"},
                                                                     {-3, -7, "0 / 0 MB"},
                                                                     {999'999, 1'500'000, "0 / 2 MB"}};
  for (const auto& [done, total, text] : cases)
    EXPECT_EQ(formatPackProgress(done, total), QString::fromUtf8(text)) << done << " of " << total;
}

TEST(PackTexts, PercentIsCutTowardZeroAndKeptWithinRange) {
  // 2 of 3 is 66.7 and gives 66, so 100 is not reached early by rounding. A total of zero or less
  // gives 0 with no division, and 7 of 5 stops at 100.
  const std::vector<std::tuple<int64_t, int64_t, int>> cases{{1, 3, 33}, {2, 3, 66}, {7, 5, 100}, {-1, 5, 0},
                                                             {4, 0, 0},  {4, -2, 0}, {0, 5, 0},   {5, 5, 100}};
  for (const auto& [done, total, percent] : cases)
    EXPECT_EQ(progressPercent(done, total), percent) << done << " of " << total;
}

TEST(PackTexts, EveryReasonHasItsOwnText) {
  std::set<QString> texts;
  for (Reason reason :
       {Reason::network, Reason::server, Reason::checksum, Reason::corrupt, Reason::notFound, Reason::io}) {
    const QString text = interruptReasonText(reason);
    // The lookup keys start with "desktop.", so a text that does so is a key shown in place of its
    // translation.
    EXPECT_FALSE(text.startsWith(QStringLiteral("desktop."))) << text.toStdString();
    texts.insert(text);
  }
  // The set drops equal texts, so two reasons sharing one would leave fewer than six. A new reason
  // has to be added to the list and to this number by hand.
  EXPECT_EQ(texts.size(), 6u);
}

TEST(PackTexts, TheInterruptedLineCountsWholeMinutesUpToTheRetry) {
  const WallTime now{std::chrono::seconds(1'800'000'000)};
  const QString reason = interruptReasonText(Reason::server);
  // The expected line is nested in three steps: the minutes go into the retry text, which follows
  // the reason, and both go into the interrupted text.
  const auto line = [&](int minutes) {
    const QString count =
        l10n::localizedString(QStringLiteral("desktop.settings.translate.local.minutes"), {QString::number(minutes)});
    return l10n::localizedString(
        QStringLiteral("desktop.settings.translate.local.stInterrupted"),
        {reason + l10n::localizedString(QStringLiteral("desktop.settings.translate.local.retryIn"), {count})});
  };
  // Minutes are rounded up and are at least 1: 61s gives 2, 60s gives 1, and a retry that is due
  // now or 300s overdue still says 1.
  const std::vector<std::pair<std::chrono::seconds, int>> cases{{90s, 2}, {30s, 1},   {61s, 2},   {60s, 1},
                                                                {0s, 1},  {-300s, 1}, {1800s, 30}};
  for (const auto& [ahead, minutes] : cases) {
    const QString text = interruptedStatusText(Reason::server, now + ahead, now);
    EXPECT_EQ(text, line(minutes)) << ahead.count();
    // This guards the comparison above, which would also hold if both sides had lost the number in
    // the same way, for instance through a text without its placeholder.
    EXPECT_TRUE(text.contains(QString::number(minutes))) << text.toStdString();
  }
  // Without a retry time the line holds the reason alone.
  EXPECT_EQ(interruptedStatusText(Reason::server, std::nullopt, now),
            l10n::localizedString(QStringLiteral("desktop.settings.translate.local.stInterrupted"), {reason}));
  EXPECT_FALSE(interruptedStatusText(Reason::server, std::nullopt, now)
                   .contains(l10n::localizedString(QStringLiteral("desktop.settings.translate.local.minutes"),
                                                   {QStringLiteral("1")})));
}

}  // namespace
}  // namespace kelvane
