#include "formatters.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <charconv>
#include <cmath>

namespace kelvane::ui {

namespace {

// The interface language; every Chinese number form is made in it.
const char* const kLanguage = "zh";

// "%.1f" (decimals 1) or a whole number (decimals 0), "." as the point, no grouping.
QString fixed(double value, int decimals) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString fromIcu(const icu::UnicodeString& s) {
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(s.getBuffer()), s.length());
}

QString icuFormat(const icu::number::LocalizedNumberFormatter& formatter, std::int64_t n) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString text = formatter.formatInt(n, status).toString(status);
  if (U_FAILURE(status) || text.isEmpty()) return QString::number(n);
  return fromIcu(text);
}

}  // namespace

QString formatByteCount(std::uint64_t bytes) {
  constexpr std::uint64_t KiB = 1ull << 10, MiB = 1ull << 20, GiB = 1ull << 30, TiB = 1ull << 40;
  const double n = static_cast<double>(bytes);
  if (bytes < KiB) return QString::number(bytes) + QStringLiteral(" B");
  if (bytes < MiB) return fixed(n / KiB, 1) + QStringLiteral(" KB");
  if (bytes < GiB) return fixed(n / MiB, 1) + QStringLiteral(" MB");
  if (bytes < TiB) return fixed(n / GiB, 1) + QStringLiteral(" GB");
  return fixed(n / TiB, 1) + QStringLiteral(" TB");
}

QString formatSizeChangePercent(std::uint64_t input, std::uint64_t output) {
  if (input == 0) return QStringLiteral("0%");
  const double in = static_cast<double>(input);
  const double x = (in - static_cast<double>(output)) / in * 100.0;
  if (x >= 0) return QChar(0x2212) + fixed(std::round(x), 0) + QLatin1Char('%');
  return QLatin1Char('+') + fixed(std::round(-x), 0) + QLatin1Char('%');
}

QString formatDateTime(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString formatDate(const QDateTime& time) { return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd")); }

QString formatGroupedInteger(std::int64_t n) {
  static const auto formatter = icu::number::NumberFormatter::withLocale(icu::Locale(kLanguage));
  return icuFormat(formatter, n);
}

QString formatCompactByteCount(std::uint64_t bytes) {
  const double n = static_cast<double>(bytes);
  if (bytes < (1ull << 20)) {
    const double k = n / 1024.0;
    return fixed(k, std::trunc(k) == k ? 0 : 1) + QStringLiteral(" KB");
  }
  const double m = n / static_cast<double>(1ull << 20);
  return fixed(m, std::trunc(m) == m ? 0 : 1) + QStringLiteral(" MB");
}

QString formatCompactCount(std::int64_t n) {
  if (n < 10000) return formatGroupedInteger(n);
  static const auto formatter =
      icu::number::NumberFormatter::withLocale(icu::Locale(kLanguage)).notation(icu::number::Notation::compactShort());
  return icuFormat(formatter, n);
}

}  // namespace kelvane::ui
