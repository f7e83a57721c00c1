/*
 * Turns sizes, dates and counts into display text. Percentages, kilobytes and dates have a fixed
 * form, while grouped and compact counts go through ICU in the interface language.
 */
#include "formatters.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "l10n.h"

namespace kelvane::ui {

namespace {

// Every Chinese number form is made in the interface language.
icu::Locale interfaceLocale() { return icu::Locale(l10n::appLanguageCode().toLatin1().constData()); }

// "%.1f" (decimals 1) or a whole number (decimals 0), "." as the point, no grouping.
QString fixed(double value, int decimals) {
  // std::to_chars ignores the C locale, so the point is the same everywhere.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString fromIcu(const icu::UnicodeString& s) {
  // The length is passed because ICU's buffer need not end in a null.
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(s.getBuffer()), s.length());
}

QString icuFormat(const icu::number::LocalizedNumberFormatter& formatter, std::int64_t n) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString text = formatter.formatInt(n, status).toString(status);
  // If ICU fails, the plain digits are shown instead.
  if (U_FAILURE(status) || text.isEmpty()) return QString::number(n);
  return fromIcu(text);
}

}  // namespace

QString formatSizeChangePercent(std::uint64_t input, std::uint64_t output) {
  if (input == 0) return QStringLiteral("0%");
  const double in = static_cast<double>(input);
  // The share saved: 1000 to 250 gives 75, shown with a true minus sign as a 75% reduction; 1000
  // to 1500 gives -50, shown as "+50%".
  const double x = (in - static_cast<double>(output)) / in * 100.0;
  if (x >= 0) return QChar(0x2212) + fixed(std::round(x), 0) + QLatin1Char('%');
  return QLatin1Char('+') + fixed(std::round(-x), 0) + QLatin1Char('%');
}

std::int64_t wholeKilobytes(std::int64_t bytes) {
  const std::uint64_t count = bytes < 1 ? 0 : static_cast<std::uint64_t>(bytes);
  // Unsigned, so the largest count cannot overflow on the way.
  return static_cast<std::int64_t>(std::max<std::uint64_t>((count + 512) / 1024, 1));
}

QString formatKilobytes(std::int64_t bytes) { return QString::number(wholeKilobytes(bytes)) + QStringLiteral(" KB"); }

QString formatDateTime(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString formatDate(const QDateTime& time) { return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd")); }

QString formatGroupedInteger(std::int64_t n) {
  // Built on the first call and then kept, so it holds the language in force at that moment.
  static const auto formatter = icu::number::NumberFormatter::withLocale(interfaceLocale());
  return icuFormat(formatter, n);
}

QString formatCompactCount(std::int64_t n) {
  // Counts below 10000, negative ones included, are written out in full.
  if (n < 10000) return formatGroupedInteger(n);
  static const auto formatter =
      icu::number::NumberFormatter::withLocale(interfaceLocale()).notation(icu::number::Notation::compactShort());
  return icuFormat(formatter, n);
}

}  // namespace kelvane::ui
