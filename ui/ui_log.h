// Where the UI kit's warnings go. The program points this at its log; until then they go to Qt's
// warning output.
#pragma once

#include <QString>

#include <functional>

namespace kelvane::ui {

using UiLogSink = std::function<void(const QString& message)>;

// Replaces the sink; an empty one restores the default. GUI thread.
void setUiLogSink(UiLogSink sink);

void uiLogWarning(const QString& message);

}  // namespace kelvane::ui
