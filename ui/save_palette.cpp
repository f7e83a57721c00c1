/*
 * Picks each colour from a light and a dark value by asking for the current scheme on every call.
 * Nothing is cached, so a repaint after a scheme change gets the new colours.
 */
#include "save_palette.h"

#include "color_value.h"
#include "theme.h"

namespace kelvane::save_palette {

namespace {

using ui::KVColorValue;

// The light side is a plain hex string, parsed only when needed; the dark side arrives built, so
// it can carry an opacity.
QColor tone(const char* light, const KVColorValue& dark) {
  return ui::currentScheme() == ui::ColorScheme::dark ? dark.color() : KVColorValue::hex(light).color();
}

}  // namespace

QColor cardFill() { return tone("#FFFFFF", KVColorValue::hex("#131A24")); }
QColor border() { return tone("#E9EEF5", KVColorValue::white(0.94, 0.1)); }
// Chooses by itself because its light value has an opacity too, which tone() cannot take.
QColor cardShadow() {
  return ui::currentScheme() == ui::ColorScheme::dark
             ? KVColorValue::namedOpacity(ui::KVNamedColorValue::black, 0.28).color()
             : KVColorValue::hexOpacity("#1B2532", 0.14).color();
}
QColor primaryText() { return tone("#1B2532", KVColorValue::hex("#EAF0F7")); }
QColor secondaryText() { return tone("#5B6B82", KVColorValue::hex("#A6B2C4")); }
QColor muted() { return tone("#7C8AA0", KVColorValue::hex("#7E8BA0")); }
QColor success() { return tone("#1FAE76", KVColorValue::hex("#34D6A0")); }
QColor accent() { return tone("#2767D6", KVColorValue::hex("#44B4DC")); }
QColor revealFill() { return tone("#EAF3FF", KVColorValue::hexOpacity("#44B4DC", 0.12)); }
QColor fieldFill() { return tone("#EFF3F9", KVColorValue::hex("#212C3A")); }

}  // namespace kelvane::save_palette
