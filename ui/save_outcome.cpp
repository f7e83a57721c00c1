/*
 * Turns a save's result into the card's wording and its good-or-neutral sign. Both read only the
 * variant, so they follow whichever alternative it holds.
 */
#include "save_outcome.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "formatters.h"
#include "l10n.h"

namespace kelvane {

QString ScreenshotSaveOutcome::text() const {
  const QString dot = QStringLiteral(" \u00B7 ");
  return std::visit(
      [&](const auto& o) -> QString {
        using T = std::decay_t<decltype(o)>;
        // Vector has no test of its own and takes the final else, so a new alternative with a
        // bytes member would silently be shown as plain kilobytes. That branch caps the unsigned
        // count at the int64 maximum before the cast, which keeps a huge count from turning
        // negative.
        if constexpr (std::is_same_v<T, Saved>)
          return ui::formatByteCount(o.originalBytes) + QStringLiteral(" \u2192 ") +
                 ui::formatByteCount(o.compressedBytes);
        else if constexpr (std::is_same_v<T, OriginalUserOff>)
          return ui::formatByteCount(o.bytes) + dot +
                 l10n::localizedString(QStringLiteral("desktop.screenshot.result.compressOff"));
        else if constexpr (std::is_same_v<T, OriginalKept>)
          return ui::formatByteCount(o.bytes) + dot +
                 l10n::localizedString(QStringLiteral("desktop.screenshot.result.keptOriginal"));
        else
          return ui::formatKilobytes(static_cast<std::int64_t>(
              std::min<std::uint64_t>(o.bytes, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))));
      },
      value);
}

bool ScreenshotSaveOutcome::succeeded() const {
  return std::holds_alternative<Saved>(value) || std::holds_alternative<Vector>(value);
}

}  // namespace kelvane
