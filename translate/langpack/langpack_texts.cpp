/*
 * Turns byte counts, interruption reasons and retry times into display strings, keeping no state
 * between calls. Sizes have negative counts raised to zero, are scaled to megabytes or gigabytes,
 * and go through two small std::to_chars helpers. The interrupted line is built from the inside
 * out: the reason, then the minutes wrapped in the retry phrase, then the outer localized line.
 * The current time comes in as an argument, so nothing here reads a clock.
 */
#include "langpack_texts.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "l10n.h"

namespace kelvane {

namespace {

constexpr double kMegabyte = 1'000'000.0;

// std::to_chars writes no terminator, so the length comes from result.ptr. The buffer is ample:
// the largest int64_t in GB is 9223372036.9, twelve characters.
QString fixed(double value, int decimals) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString whole(int64_t value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return QString::fromLatin1(buffer, result.ptr - buffer);
}

// Rounded with halves away from zero; the values are never negative here.
int64_t rounded(double value) { return static_cast<int64_t>(std::round(value)); }

}  // namespace

QString formatPackSize(int64_t bytes) {
  const double megabytes = static_cast<double>(std::max<int64_t>(bytes, 0)) / kMegabyte;
  if (megabytes >= 1000) return fixed(megabytes / 1000, 1) + QStringLiteral(" GB");
  // Without this case 400,000 bytes would round to "0 MB" and look like an empty pack.
  if (megabytes > 0 && megabytes < 1) return QStringLiteral("1 MB");
  return whole(rounded(megabytes)) + QStringLiteral(" MB");
}

QString formatPackProgress(int64_t done, int64_t total) {
  const double totalMegabytes = static_cast<double>(std::max<int64_t>(total, 0)) / kMegabyte;
  const int64_t doneBytes = std::max<int64_t>(done, 0);
  // The total alone picks the unit, so both numbers share it.
  if (totalMegabytes >= 1000)
    return fixed(static_cast<double>(doneBytes) / (1000 * kMegabyte), 1) + QStringLiteral(" / ") +
           fixed(totalMegabytes / 1000, 1) + QStringLiteral(" GB");
  const int64_t shownTotal = rounded(totalMegabytes);
  // Done is cut down while the total is rounded: 499,999,999 of 500,000,000 bytes shows "499 / 500
  // MB".
  const int64_t shownDone = doneBytes / 1'000'000;
  return whole(std::min(shownDone, shownTotal)) + QStringLiteral(" / ") + whole(shownTotal) + QStringLiteral(" MB");
}

int progressPercent(int64_t done, int64_t total) {
  if (total <= 0) return 0;
  // Truncation keeps 999 of 1000 at 99. Clamping before the cast keeps a done far above the total
  // within int range and turns a negative one into 0.
  const double percent = std::trunc(static_cast<double>(done) / static_cast<double>(total) * 100.0);
  return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}

QString interruptReasonText(LangPackState::InterruptReason reason) {
  using R = LangPackState::InterruptReason;
  switch (reason) {
    case R::network: return l10n::localizedString(QStringLiteral("desktop.settings.translate.local.reasonNetwork"));
    case R::server: return l10n::localizedString(QStringLiteral("desktop.settings.translate.local.reasonServer"));
    case R::checksum: return l10n::localizedString(QStringLiteral("desktop.settings.translate.local.reasonChecksum"));
    case R::corrupt: return l10n::localizedString(QStringLiteral("desktop.settings.translate.local.reasonCorrupt"));
    case R::notFound: return l10n::localizedString(QStringLiteral("desktop.settings.translate.local.reasonNotFound"));
    case R::io: return l10n::localizedString(QStringLiteral("desktop.settings.translate.local.reasonIO"));
  }
  // Reached only by a value outside the enumerators; it reads as an I/O failure.
  return l10n::localizedString(QStringLiteral("desktop.settings.translate.local.reasonIO"));
}

QString interruptedStatusText(LangPackState::InterruptReason reason, std::optional<WallTime> retryAt, WallTime now) {
  QString text = interruptReasonText(reason);
  if (retryAt) {
    // Whole minutes rounded up; a retry due now or already past still reads as one minute.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*retryAt - now).count();
    // Adding 59,999 makes the integer division round up: 61,000 ms gives 120,999 / 60,000 = 2.
    const int64_t minutes = left <= 0 ? 0 : (left + 59'999) / 60'000;
    const QString count = l10n::localizedString(QStringLiteral("desktop.settings.translate.local.minutes"),
                                                {whole(std::max<int64_t>(minutes, 1))});
    text += l10n::localizedString(QStringLiteral("desktop.settings.translate.local.retryIn"), {count});
  }
  return l10n::localizedString(QStringLiteral("desktop.settings.translate.local.stInterrupted"), {text});
}

}  // namespace kelvane
