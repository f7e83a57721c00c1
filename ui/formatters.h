// The short texts views show for sizes, size changes, dates and counts. None of them reads the
// process locale: fixed-point numbers always use "." and no grouping; the counts use the Chinese
// forms of the interface language; dates use fixed patterns on the 24-hour clock in local time.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

#include "byte_count.h"

namespace kelvane::ui {

// "512 B", "1.0 KB", "1024.0 KB" (the unit is chosen before rounding), "1.5 MB", "2.0 GB", "1.0 TB";
// shared with the layers below the UI.
using kelvane::formatByteCount;

// The change from `input` to `output` in whole percent: "−26%" (U+2212) for a reduction or no
// change, "+100%" for growth, "0%" when the input is empty.
QString formatSizeChangePercent(std::uint64_t input, std::uint64_t output);

// "2025-03-01 14:05" and "2025-03-01" in local time.
QString formatDateTime(const QDateTime& time);
QString formatDate(const QDateTime& time);

// "9,999", "-12,345": grouped the way the interface language groups.
QString formatGroupedInteger(std::int64_t n);

// "0.5 KB", "2 KB", "3 MB", "5120 MB": KB below 1 MiB, MB from there on; shared with the layers
// below the UI.
using kelvane::formatCompactByteCount;

// Whole kilobytes rounded half up, at least 1: "1 KB" for 0 ... 1535 bytes, "2 KB" for 1536. A
// negative count counts as 0.
QString formatKilobytes(std::int64_t bytes);
// The number that formatKilobytes writes.
std::int64_t wholeKilobytes(std::int64_t bytes);

// Grouped below 10000 (and for every negative number), compact from 10000 on ("1.2万").
QString formatCompactCount(std::int64_t n);

}  // namespace kelvane::ui
