/*
 * Gives each shared colour role one fixed value per scheme, with light as the answer for anything
 * that is not dark.
 */
#include "toolbar_colors.h"

#include "color_value.h"

namespace kelvane::toolbar {

QColor hex(const char* text) { return ui::cachedHexColor(text); }

QColor whiteAt(double level, double opacity) { return QColor::fromRgbF(level, level, level, opacity); }

QColor secondaryText(ColorScheme scheme) { return scheme == ColorScheme::dark ? hex("#A6B2C4") : hex("#5B6B82"); }
QColor primaryText(ColorScheme scheme) { return scheme == ColorScheme::dark ? hex("#EAF0F7") : hex("#1B2532"); }
QColor fieldBackground(ColorScheme scheme) { return scheme == ColorScheme::dark ? hex("#18212D") : hex("#FAFCFF"); }
// The dark line is translucent and takes on the background beneath it, while the light one is
// opaque.
QColor hairline(ColorScheme scheme) { return scheme == ColorScheme::dark ? whiteAt(0.94, 0.1) : hex("#E9EEF5"); }
QColor hoverFill(ColorScheme scheme) { return scheme == ColorScheme::dark ? hex("#212C3A") : hex("#EFF3F9"); }
QColor selectedAccent(ColorScheme scheme) { return scheme == ColorScheme::dark ? hex("#44B4DC") : hex("#2767D6"); }

}  // namespace kelvane::toolbar
