// System symbols by the names the views use ("chevron.left", "bolt.fill", ...), drawn from the
// bundled Bootstrap Icons (MIT, resources/symbols/LICENSE) through one table in symbols.cpp. A
// symbol is a mask: it takes whatever brush it is painted with. Add new names to that table.
#pragma once

#include <QBrush>
#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;

namespace kelvane::ui {

// True when the table maps `name` to an icon.
bool hasSymbol(const QString& name);

// The names the table knows.
QStringList symbolNames();

// Paints the symbol centred in `rect` (as a square of the shorter side), filled with `brush` (a
// gradient in object mode spans the square). An unknown name draws nothing and is logged once.
void paintSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QBrush& brush);

// The symbol's coverage at `pixels` square as a premultiplied white image; null for unknown names.
QImage symbolMask(const QString& name, int pixels);

}  // namespace kelvane::ui
