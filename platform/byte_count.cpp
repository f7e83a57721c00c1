#include "byte_count.h"

#include <array>
#include <charconv>
#include <cmath>

namespace kelvane {

namespace {

// "%.1f" (decimals 1) or a whole number (decimals 0), "." as the point, no grouping.
QString fixed(double value, int decimals) {
  char digits[64];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals).ptr;
  return QString::fromLatin1(digits, end - digits);
}

}  // namespace

QString formatByteCount(std::uint64_t n) {
  static constexpr std::array<const char*, 4> units{"KB", "MB", "GB", "TB"};
  if (n < 1024) return QString::number(n) + QStringLiteral(" B");
  double value = static_cast<double>(n) / 1024.0;
  std::size_t unit = 0;
  for (std::uint64_t limit = 1024ULL * 1024; unit + 1 < units.size() && n >= limit; limit *= 1024) {
    value /= 1024.0;
    ++unit;
  }
  // One decimal as printf's "%.1f" gives it (an exact half goes to the even digit: 1.25 is "1.2"),
  // with "." whatever the locale.
  return fixed(value, 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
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

}  // namespace kelvane
