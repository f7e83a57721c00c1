/*
 * Turns colour roles into colours for the light or dark scheme and numbers into the short texts
 * shown beside the controls. Colour lookups all end in token(), so a role's pair is changed there
 * alone. The texts share roundHalfAway(), except the brush size, which is truncated.
 */
#include "panel_style.h"

#include <cmath>
#include <limits>

#include "text.h"

namespace kelvane::cutout::panel {

using ui::KVColorValue;

ui::KVColorValue token(Role role, ui::ColorScheme scheme) {
  const bool dark = scheme == ui::ColorScheme::dark;
  switch (role) {
    case Role::muted: return KVColorValue::hex(dark ? "#7E8BA0" : "#7C8AA0");
    case Role::primary: return KVColorValue::hex(dark ? "#EAF0F7" : "#1B2532");
    case Role::secondary: return KVColorValue::hex(dark ? "#A6B2C4" : "#5B6B82");
    case Role::accent: return KVColorValue::hex(dark ? "#44B4DC" : "#2767D6");
    case Role::cardFill: return KVColorValue::hex(dark ? "#131A24" : "#FFFFFF");
    case Role::border: return dark ? KVColorValue::white(0.94, 0.10) : KVColorValue::hex("#E9EEF5");
    case Role::tileFill: return KVColorValue::hex(dark ? "#18212D" : "#FAFCFF");
    case Role::selectedFill: return dark ? KVColorValue::hexOpacity("#44B4DC", 0.12) : KVColorValue::hex("#EAF3FF");
    case Role::chipFill: return KVColorValue::hex(dark ? "#212C3A" : "#EFF3F9");
    case Role::segmentFill: return KVColorValue::hex(dark ? "#131A24" : "#FFFFFF");
    case Role::segmentText: return KVColorValue::hex(dark ? "#EAF0F7" : "#1B2532");
    case Role::swatchBorder: return dark ? KVColorValue::white(0.94, 0.18) : KVColorValue::hex("#D2DAE6");
  }
  // Reached only by a value outside the enumerators, as the switch handles each role.
  return KVColorValue::hex("#000000");
}

QColor color(Role role, ui::ColorScheme scheme) { return token(role, scheme).color(); }

QColor color(Role role) { return color(role, ui::currentScheme()); }

QFont font(double size, QFont::Weight weight, bool monospaced) { return ui::uiFont(size, weight, monospaced); }

// Infinity and NaN give 0. Values beyond the integer range are pinned to its ends, because casting
// them would be undefined behaviour.
long long roundHalfAway(double value) {
  if (!std::isfinite(value)) return 0;
  const double r = std::round(value);  // std::round rounds halves away from zero
  // The largest long long is not exact as a double and rounds up to 2^63, so equality must be
  // caught here too.
  if (r >= double(std::numeric_limits<long long>::max())) return std::numeric_limits<long long>::max();
  if (r <= double(std::numeric_limits<long long>::min())) return std::numeric_limits<long long>::min();
  return static_cast<long long>(r);
}

QString brushSizeText(double size) {
  const long long whole = std::isfinite(size) ? static_cast<long long>(std::trunc(size)) : 0;
  return QStringLiteral("%1 px").arg(whole);
}

QString hardnessText(double hardness) { return percentText(hardness); }

QString toleranceText(double tolerance) { return QString::number(roundHalfAway(tolerance)); }

QString featherText(double feather) { return QStringLiteral("%1 px").arg(roundHalfAway(feather)); }

QString percentText(double fraction) { return QStringLiteral("%1%").arg(roundHalfAway(fraction * 100)); }

QString angleText(double degrees) { return QStringLiteral("%1°").arg(roundHalfAway(degrees)); }

// 0.5 is the smallest feather that rounds to 1, so a visible tag does not read 0.
bool featherTagShown(double feather) { return feather >= 0.5; }

// From 0.995 on, percentText() would give "100%", so the text is left out.
bool layerOpacityShown(double opacity) { return opacity < 0.995; }

}  // namespace kelvane::cutout::panel
