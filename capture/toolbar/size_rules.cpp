#include "size_rules.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kelvane {

namespace {

bool isTrimmedBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// Magnitudes beyond double: the C locale's reader gives +-HUGE_VAL or 0 for them whatever the
// process locale is.
double readOutOfRange(const std::string& digits) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return strtod_l(digits.c_str(), nullptr, cLocale);
}

}  // namespace

double roundSizeHalfAway(double value) { return std::round(value) + 0.0; }

std::optional<double> parseSizeText(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isTrimmedBlank(text.at(begin))) ++begin;
  while (end > begin && isTrimmedBlank(text.at(end - 1))) --end;
  if (begin == end) return std::nullopt;
  const QString body = text.mid(begin, end - begin);
  for (QChar c : body) {
    if (c.unicode() > 0x7F) return std::nullopt;
  }
  std::string ascii = body.toStdString();
  std::size_t start = 0;
  // from_chars takes a minus sign but no plus sign; one plus before an unsigned number is fine.
  if (ascii[0] == '+') {
    if (ascii.size() == 1 || ascii[1] == '+' || ascii[1] == '-') return std::nullopt;
    start = 1;
  }
  double value = 0;
  const char* first = ascii.data() + start;
  const char* last = ascii.data() + ascii.size();
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec != std::errc() || ptr != last) {
    // Out-of-range magnitudes still parse: a huge number clamps like infinity, a tiny one is 0.
    if (ec != std::errc::result_out_of_range || ptr != last) return std::nullopt;
    value = readOutOfRange(std::string(first, last));
  }
  if (std::isnan(value)) return std::nullopt;
  return value;
}

QString sizeFieldText(double value) {
  if (!std::isfinite(value)) return QString::number(value);
  return QString::number(roundSizeHalfAway(value), 'f', 0);
}

std::optional<double> committedSize(const QString& text, SizeRange range) {
  const std::optional<double> parsed = parseSizeText(text);
  if (!parsed) return std::nullopt;
  double value = roundSizeHalfAway(*parsed);
  if (value <= range.lower) value = range.lower;
  if (value > range.upper) value = range.upper;
  return value;
}

double steppedSize(double value, SizeRange range) { return std::min(range.upper, std::max(range.lower, value)); }

}  // namespace kelvane
