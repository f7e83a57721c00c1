// Spoken announcements for assistive technologies. Qt 6.4 has no announcement call, so the text
// goes out as an Alert event of a hidden label that carries it; screen readers read alerts at once.
#pragma once

#include <QString>

namespace kelvane::ui {

void announceAccessibilityText(const QString& text);

}  // namespace kelvane::ui
