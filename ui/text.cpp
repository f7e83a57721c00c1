#include "text.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace kelvane::ui {

QFont uiFont(double pixelSize, QFont::Weight weight, bool monospaced) {
  QFont font;
  if (monospaced) {
    font.setFamilies(
        {QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("Noto Sans Mono"), QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
  } else {
    font.setFamilies({QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("sans-serif")});
    font.setStyleHint(QFont::SansSerif);
  }
  font.setPixelSize(std::max(1, qRound(pixelSize)));
  font.setWeight(weight);
  return font;
}

double textWidth(const QString& text, const QFont& font) { return QFontMetricsF(font).horizontalAdvance(text); }

void drawOneLine(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font, Qt::Alignment alignment,
                 double minimumScale) {
  if (rect.width() <= 0 || text.isEmpty()) return;
  const double width = textWidth(text, font);
  const double scale = width <= rect.width() ? 1.0 : std::max(minimumScale, rect.width() / width);
  painter.save();
  painter.setFont(font);
  // Draw in a space scaled around the rectangle's centre, so alignment holds at every scale.
  const QPointF centre = rect.center();
  painter.translate(centre);
  painter.scale(scale, scale);
  painter.translate(-centre);
  const QSizeF size = rect.size() / scale;
  const QRectF scaled(centre - QPointF(size.width(), size.height()) / 2, size);
  const QString shown = width * scale <= rect.width() + 0.01
                            ? text
                            : QFontMetricsF(font).elidedText(text, Qt::ElideRight, scaled.width());
  painter.drawText(scaled, static_cast<int>(alignment | Qt::TextSingleLine), shown);
  painter.restore();
}

}  // namespace kelvane::ui
