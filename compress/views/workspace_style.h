// What the workspace page's views share: the colour pairs of its texts and the painting of its
// card surfaces (a translucent fill over the page, a hairline, the token shadow).
#pragma once

#include <QColor>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "shadow.h"
#include "watch_view_style.h"

namespace kelvane::workspacestyle {

using watchstyle::alpha;
using watchstyle::pair;

inline QColor primaryText(const ui::ThemeWatcher* t) { return pair(t, "#1B2532", "#EAF0F7"); }
inline QColor mutedText(const ui::ThemeWatcher* t) { return pair(t, "#5B6B82", "#A6B2C4"); }

// White at `light` opacity in the light scheme, `dark` in the dark one.
inline QColor whiteLine(const ui::ThemeWatcher* t, double light, double dark) {
  return QColor::fromRgbF(1, 1, 1, static_cast<float>(t->scheme() == ui::ColorScheme::dark ? dark : light));
}

// A one-line label whose colour follows the scheme.
inline QLabel* themedLabel(const QString& text, const QFont& font, QColor (*colour)(const ui::ThemeWatcher*),
                           ui::ThemeWatcher* theme, QWidget* parent) {
  QLabel* l = watchstyle::label(text, font, colour(theme), parent);
  QObject::connect(theme, &ui::ThemeWatcher::changed, l, [l, colour, theme] {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour(theme));
    l->setPalette(p);
  });
  return l;
}

// A rounded surface: its shadows, the fill, and a hairline of `stroke` inside its edge.
inline void paintSurface(QPainter& p, const QRectF& shape, double radius, const QColor& fill, const QColor& stroke,
                         const ui::KVShadowList& shadows, ui::ColorScheme scheme) {
  p.setRenderHint(QPainter::Antialiasing);
  ui::paintTokenShadow(p, shape, radius, shadows, scheme);
  QPainterPath path;
  path.addRoundedRect(shape, radius, radius);
  p.fillPath(path, fill);
  p.setPen(QPen(stroke, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
}

}  // namespace kelvane::workspacestyle
