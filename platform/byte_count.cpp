#include "byte_count.h"

#include <array>

namespace kelvane {

QString formatByteCount(std::uint64_t n) {
  static constexpr std::array<const char*, 4> units{"KB", "MB", "GB", "TB"};
  if (n < 1024) return QString::number(n) + QStringLiteral(" B");
  double value = static_cast<double>(n) / 1024.0;
  std::size_t unit = 0;
  for (std::uint64_t limit = 1024ULL * 1024; unit + 1 < units.size() && n >= limit; limit *= 1024) {
    value /= 1024.0;
    ++unit;
  }
  return QString::number(value, 'f', 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

}  // namespace kelvane
