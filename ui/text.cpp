/*
 * Builds the interface fonts, makes text fit for one line and draws it scaled or elided into a
 * rectangle. Drawing and measuring go through the same textWidth, so a label's fit is decided with
 * the font it is drawn in.
 */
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
  // Qt wants a pixel size above zero, so 0.3 becomes 1; 12.4 becomes 12.
  font.setPixelSize(std::max(1, qRound(pixelSize)));
  font.setWeight(weight);
  return font;
}

double textWidth(const QString& text, const QFont& font) { return QFontMetricsF(font).horizontalAdvance(text); }

QString singleLine(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    // The CR of a CR LF pair is dropped and its LF writes the symbol, so the pair shows as one
    // break; a lone CR still gets its own.
    if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) continue;
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028) || c == QChar(0x2029)) {
      out += QChar(0x23CE);
    } else if (c.unicode() < 0x20) {
      // The symbols lie in the order of the codes: a tab, 0x09, becomes U+2409. DEL lies outside
      // that run and is handled next.
      out += QChar(0x2400 + c.unicode());
    } else if (c.unicode() == 0x7F) {
      out += QChar(0x2421);
    } else {
      out += c;
    }
  }
  return out;
}

void drawOneLine(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font, Qt::Alignment alignment,
                 double minimumScale) {
  if (rect.width() <= 0 || text.isEmpty()) return;
  const double width = textWidth(text, font);
  // In a width of 100, text 110 wide is scaled by 0.91; text 200 wide would need 0.5, stops at the
  // default 0.85 and is elided.
  const double scale = width <= rect.width() ? 1.0 : std::max(minimumScale, rect.width() / width);
  painter.save();
  painter.setFont(font);
  // Draw in a space scaled around the rectangle's centre, so alignment holds at every scale.
  const QPointF centre = rect.center();
  painter.translate(centre);
  painter.scale(scale, scale);
  painter.translate(-centre);
  // Dividing by the scale cancels the painter's scaling, so the text area still covers exactly
  // rect. At 0.85 a width of 100 gives 117.6 units to elide in.
  const QSizeF size = rect.size() / scale;
  const QRectF scaled(centre - QPointF(size.width(), size.height()) / 2, size);
  // The 0.01 absorbs rounding, so text scaled to fit exactly is not elided.
  const QString shown = width * scale <= rect.width() + 0.01
                            ? text
                            : QFontMetricsF(font).elidedText(text, Qt::ElideRight, scaled.width());
  painter.drawText(scaled, static_cast<int>(alignment | Qt::TextSingleLine), shown);
  painter.restore();
}

}  // namespace kelvane::ui
