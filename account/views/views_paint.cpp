/*
 * Measures and draws wrapped text and paints the cards, input boxes and close button in either
 * colour scheme. Measuring and drawing go through the same line layout, so a height obtained first
 * matches the text drawn later, provided both get the same text, font, width and leading. The card
 * and input box painters save and restore the painter, leaving the caller's pen, brush and hints
 * as they were.
 */
#include "views_paint.h"

#include <QPainterPath>
#include <QTextLayout>

#include "hover.h"
#include "l10n.h"
#include "symbols.h"
#include "tokens.h"

namespace kelvane::account_views {

namespace {

// Lays `text` out in lines of `width`; the lines' positions start at 0.
double layOut(QTextLayout& layout, double width, double extraLeading) {
  // A word wider than the line is broken inside rather than running past the width.
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  double y = 0;
  bool first = true;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    if (!first) y += extraLeading;
    first = false;
    // The width must be set before the height is read and the next line is created, because it
    // decides where this line ends.
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return y;
}

}  // namespace

const ui::KVShadowList& cardShadows() {
  static const ui::KVShadowList list = ui::resolveShadows({
      {ui::KVColorValue::hexOpacity("#1B2532", 0.04), 2, 0, 1},
      {ui::KVColorValue::hexOpacity("#1B2532", 0.12), 12, 0, 5},
  });
  return list;
}

void paintCard(QPainter& painter, const QRectF& card, double radius, const QColor& fill, ui::ColorScheme scheme) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  ui::paintTokenShadow(painter, card, radius, cardShadows(), scheme);
  QPainterPath shape;
  shape.addRoundedRect(card, radius, radius);
  painter.fillPath(shape, fill);
  // The stroke is centred on the edge: half of it lies outside the card.
  painter.setPen(QPen(withAlpha(Qt::white, ui::pick(scheme, 0.7, 0.06)), 1));
  // Without this, drawPath would also fill the shape with whatever brush the caller had set.
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(shape);
  painter.restore();
}

double wrappedHeight(const QString& text, const QFont& font, double width, double extraLeading) {
  QTextLayout layout(text, font);
  return layOut(layout, width, extraLeading);
}

void drawWrapped(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font, double extraLeading,
                 Qt::Alignment alignment) {
  QTextLayout layout(text, font);
  layOut(layout, rect.width(), extraLeading);
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    // Centring uses the width the text really takes: a 140-wide line in a 200-wide rect moves
    // right by 30.
    const double shift = alignment.testFlag(Qt::AlignHCenter) ? (rect.width() - line.naturalTextWidth()) / 2 : 0.0;
    line.draw(&painter, rect.topLeft() + QPointF(shift - line.x(), 0));
  }
}

void paintInputBox(QPainter& painter, const QRectF& box, ui::ColorScheme scheme, bool focused, bool error) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const bool dark = scheme == ui::ColorScheme::dark;
  painter.fillPath(roundedPath(box, 12), dark ? withAlpha(QColor("#0C1420"), 0.55) : QColor::fromRgbF(1, 1, 1, 0.85f));
  double width = 1;
  QBrush brush;
  if (error) {
    width = 1.5;
    brush = pair(scheme, "#D92D20", "#F97066");
  } else if (focused) {
    width = 1.5;
    QLinearGradient gradient = ui::brandGradient();
    // The gradient's coordinates become fractions of the painted shape's bounds, so it stretches
    // with the box.
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    brush = gradient;
  } else {
    brush = dark ? QColor::fromRgbF(0.94f, 0.94f, 0.94f, 0.10f) : QColor("#E9EEF5");
  }
  // The stroke's path is inset by half its width, so the border lies inside the edge.
  QPen pen(brush, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // At a width of 1.5 the path moves in by 0.75 and the stroke covers 0 to 1.5 from the edge. The
  // radius shrinks to 11.25, so the outer edge still rounds by 12.
  const double inset = width / 2;
  painter.drawPath(roundedPath(box.adjusted(inset, inset, -inset, -inset), 12 - inset));
  painter.restore();
}

CloseButton::CloseButton(ui::ThemeWatcher* theme, QWidget* parent) : QAbstractButton(parent), theme_(theme) {
  setFixedSize(32, 32);
  const QString help = l10n::localizedString(QStringLiteral("desktop.common.close"));
  setToolTip(help);
  setAccessibleName(help);
  ui::hoverable(this, ui::KVHoverKind::clickable, 9999, true);
}

void CloseButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The scheme is read at each paint, so theme_ must outlive the button.
  ui::paintSymbol(p, QStringLiteral("xmark"), QRectF(9, 9, 14, 14), pair(theme_->scheme(), "#7C8AA0", "#7E8BA0"));
}

}  // namespace kelvane::account_views
