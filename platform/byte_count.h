// Byte counts as the application shows them.
#pragma once

#include <QString>

#include <cstdint>

namespace kelvane {

// In binary units, the unit chosen before rounding: 1023 B, 1.0 KB, 1024.0 KB (for 1,048,575),
// 1.5 MB, up to TB.
QString formatByteCount(std::uint64_t n);

// Short sizes: KB below 1 MiB, MB from there on; a whole number without decimals ("2 KB",
// "3 MB"), any other value with one ("0.5 KB", "1.5 MB").
QString formatCompactByteCount(std::uint64_t bytes);

}  // namespace kelvane
