// The colours, fonts and labels the watched-folder views share.
#pragma once

#include <QFont>
#include <QLabel>

#include "color_value.h"
#include "theme.h"

namespace kelvane::watchstyle {

// The scheme is read at the moment of the call, so a caller that stores the result keeps the old
// colour after a scheme change and has to ask again.
inline QColor pair(const ui::ThemeWatcher* theme, const char* light, const char* dark) {
  return ui::cachedHexColor(ui::pick(theme->scheme(), light, dark));
}
// Replaces the colour's alpha, 0 to 1, rather than scaling it; the caller's colour is untouched.
inline QColor alpha(QColor c, double a) {
  c.setAlphaF(static_cast<float>(a));
  return c;
}

inline QColor primaryText(const ui::ThemeWatcher* t) { return pair(t, "#1B2532", "#EAF0F7"); }
inline QColor secondaryText(const ui::ThemeWatcher* t) { return pair(t, "#5B6B82", "#A6B2C4"); }
inline QColor muted(const ui::ThemeWatcher* t) { return pair(t, "#7C8AA0", "#7E8BA0"); }
inline QColor brand(const ui::ThemeWatcher* t) { return pair(t, "#2767D6", "#44B4DC"); }
inline QColor danger(const ui::ThemeWatcher* t) { return pair(t, "#D92D20", "#F97066"); }

// The style hint lets Qt fall back to a fixed-pitch font where no family is called monospace.
inline QFont textFont(int pixels, QFont::Weight weight, bool mono = false) {
  QFont f = mono ? QFont(QStringLiteral("monospace")) : QFont();
  if (mono) f.setStyleHint(QFont::Monospace);
  f.setPixelSize(pixels);
  f.setWeight(weight);
  return f;
}

// Plain text keeps markup in a file name literal. The colour is set once here.
inline QLabel* label(const QString& text, const QFont& f, const QColor& colour, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(f);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, colour);
  l->setPalette(p);
  return l;
}

}  // namespace kelvane::watchstyle
