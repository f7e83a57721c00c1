#include "views_paint.h"

#include <QPainterPath>
#include <QTextLayout>

#include "hover.h"
#include "l10n.h"
#include "symbols.h"

namespace kelvane::account_views {

namespace {

// Lays `text` out in lines of `width`; the lines' positions start at 0.
double layOut(QTextLayout& layout, double width, double extraLeading) {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  double y = 0;
  bool first = true;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    if (!first) y += extraLeading;
    first = false;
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
    const double shift = alignment.testFlag(Qt::AlignHCenter) ? (rect.width() - line.naturalTextWidth()) / 2 : 0.0;
    line.draw(&painter, rect.topLeft() + QPointF(shift - line.x(), 0));
  }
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
  ui::paintSymbol(p, QStringLiteral("xmark"), QRectF(9, 9, 14, 14), pair(theme_->scheme(), "#7C8AA0", "#7E8BA0"));
}

}  // namespace kelvane::account_views
