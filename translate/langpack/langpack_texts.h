// The texts the interface shows for language packs: sizes, download progress, a percentage and the
// line of an interrupted download with its retry countdown. Sizes are decimal (1 MB is 1,000,000
// bytes, 1 GB is 1,000 MB) and numbers are written without the process locale.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "clock.h"
#include "langpack_manager.h"

namespace kelvane {

// "0 MB", "1 MB" for anything under a megabyte, "999 MB", "1000 MB", "1.0 GB", "2.3 GB".
QString formatPackSize(int64_t bytes);
// "123 / 500 MB" (done capped at the total) or, from 1000 MB on, "0.5 / 2.0 GB".
QString formatPackProgress(int64_t done, int64_t total);
// The whole percentage of done in total, 0 to 100; 0 for a total below 1.
int progressPercent(int64_t done, int64_t total);
// Why a download stopped, as the user reads it.
QString interruptReasonText(LangPackState::InterruptReason reason);
// The reason, and with a retry time the minutes left until it (at least 1), in the interrupted line.
QString interruptedStatusText(LangPackState::InterruptReason reason, std::optional<WallTime> retryAt, WallTime now);

}  // namespace kelvane
