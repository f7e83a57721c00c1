// What the kit's views share when they paint: colours by scheme from the written tokens, a row of
// a symbol and a one-line title, and the accessible value the checkbox and the switch report.
#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include "color_value.h"
#include "theme.h"

class QWidget;

namespace kelvane::aikit {

inline QColor hexIn(ui::ColorScheme scheme, const char* light, const char* dark) {
  return ui::cachedHexColor(ui::pick(scheme, light, dark));
}

inline QColor hexAt(const char* hex, double opacity) {
  QColor c = ui::cachedHexColor(hex);
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

inline QColor whiteAt(double level, double opacity) { return ui::KVColorValue::white(level, opacity).color(); }

// The light "#E9EEF5" / dark white 0.94 at 0.1 hairline of cards, dialogs and dividers.
inline QColor hairline(ui::ColorScheme scheme) {
  return scheme == ui::ColorScheme::dark ? whiteAt(0.94, 0.1) : ui::cachedHexColor("#E9EEF5");
}

// Primary and secondary text colours of the page.
inline QColor primaryText(ui::ColorScheme s) { return hexIn(s, "#1B2532", "#EAF0F7"); }
inline QColor secondaryText(ui::ColorScheme s) { return hexIn(s, "#5B6B82", "#A6B2C4"); }
inline QColor tertiaryText(ui::ColorScheme s) { return hexIn(s, "#7C8AA0", "#7E8BA0"); }
inline QColor linkBlue(ui::ColorScheme s) { return hexIn(s, "#2767D6", "#44B4DC"); }

// Makes the widgets with a value below known to assistive technologies; call it in the constructor
// before anything else can ask for the widget's accessible interface.
void installAccessibleValues();
// Sets the text that assistive technologies read as the widget's value ("checked", "on", ...).
void setAccessibleValue(QWidget* widget, const QString& value);
// The value set above; empty when none was.
QString accessibleValue(const QWidget* widget);

}  // namespace kelvane::aikit
