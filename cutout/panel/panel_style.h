// The colours, fonts and value texts of the cut-out editor's side panel. Colours are light and
// dark pairs picked by the current scheme; texts of the value lines are plain, not looked up.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include "color_value.h"
#include "theme.h"

namespace kelvane::cutout::panel {

enum class Role {
  muted,         // card titles, hints, unselected key letters, hidden eye, tags
  primary,       // slider and row titles
  secondary,     // unselected tool icons, enabled icons, zoom labels
  accent,        // selected tool, values, slider tint
  cardFill,      // drawn at opacity 0.9
  border,        // cards, unselected tiles, rows
  tileFill,      // tiles, rows, the controls block
  selectedFill,  // selected tile, active row
  chipFill,      // zoom pills, round buttons, inset fills
  segmentFill,   // the selected background segment
  segmentText,   // its text
  swatchBorder,  // swatches, gradient tiles, the add tile's dashes
};

ui::KVColorValue token(Role role, ui::ColorScheme scheme);
QColor color(Role role, ui::ColorScheme scheme);
// In the shared watcher's scheme.
QColor color(Role role);

// The system face at `size` points.
QFont font(double size, QFont::Weight weight = QFont::Normal, bool monospaced = false);

// Whole numbers rounded half away from zero.
long long roundHalfAway(double value);

// "61 px" for 61.9: the size truncated toward zero.
QString brushSizeText(double size);
// "13%" for 0.125.
QString hardnessText(double hardness);
// "31" for 30.5.
QString toleranceText(double tolerance);
// "3 px" for 2.5.
QString featherText(double feather);
// "99%" for 0.994: a fraction as a whole percentage.
QString percentText(double fraction);
// "135°" for 134.5.
QString angleText(double degrees);
// The subject row's feather tag is shown from 0.5 on.
bool featherTagShown(double feather);
// A layer row shows its opacity below 0.995.
bool layerOpacityShown(double opacity);

}  // namespace kelvane::cutout::panel
