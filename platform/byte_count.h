// Byte counts as the application shows them.
#pragma once

#include <QString>

#include <cstdint>

namespace kelvane {

// In binary units, the unit chosen before rounding: 1023 B, 1.0 KB, 1024.0 KB (for 1,048,575),
// 1.5 MB, up to TB.
QString formatByteCount(std::uint64_t n);

}  // namespace kelvane
