// The colours the toolbar's controls share, light and dark.
#pragma once

#include <QColor>

#include "theme.h"

namespace kelvane::toolbar {

using ui::ColorScheme;

// A "#RRGGBB" colour, cached.
QColor hex(const char* text);
// White of `level` at `opacity`.
QColor whiteAt(double level, double opacity);

QColor secondaryText(ColorScheme scheme);  // labels and unselected glyphs
QColor primaryText(ColorScheme scheme);    // field text, hovered icons
QColor fieldBackground(ColorScheme scheme);
QColor hairline(ColorScheme scheme);        // borders and dividers
QColor hoverFill(ColorScheme scheme);       // hovered buttons
QColor selectedAccent(ColorScheme scheme);  // selected chips

}  // namespace kelvane::toolbar
