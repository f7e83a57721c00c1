/*
 * Draws the frame of a sign-in input and leaves its contents to a row layout that the caller
 * fills. The two state setters and the theme signal only ask for a repaint; the painting reads the
 * state and layers drop shadow, glow and box in that order.
 */
#include "frosted_field.h"

#include <QPainter>
#include <QPainterPath>

#include "shadow.h"
#include "tokens.h"
#include "views_paint.h"

namespace kelvane {

namespace {

using account_views::pair;
using account_views::roundedPath;
using account_views::withAlpha;

}  // namespace

FrostedField::FrostedField(ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  // The widget is 56 + 2 * 3 = 62 high, and the row starts 3 + 20 = 23 from its side.
  setFixedHeight(kBoxHeight + 2 * kRoom);
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(kRoom + 20, kRoom, kRoom + 20, kRoom);
  row_->setSpacing(12);
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
}

void FrostedField::setFocused(bool focused) {
  if (focused_ == focused) return;
  focused_ = focused;
  update();
}

void FrostedField::setError(bool error) {
  if (error_ == error) return;
  error_ = error;
  update();
}

QRectF FrostedField::boxRect() const { return QRectF(rect()).adjusted(kRoom, kRoom, -kRoom, -kRoom); }

void FrostedField::paintEvent(QPaintEvent*) {
  const ui::ColorScheme scheme = theme_->scheme();
  const bool dark = scheme == ui::ColorScheme::dark;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = boxRect();
  if (!dark) {
    // Resolved once and shared by all fields.
    static const ui::KVShadowList drop = ui::resolveShadows({{ui::KVColorValue::hexOpacity("#1B2532", 0.05), 1, 0, 1}});
    ui::paintTokenShadow(p, box, 12, drop, ui::ColorScheme::light);
  }
  if (focused_ || error_) {
    // The glow: a 3-wide stroke along a frame 1.5 beyond the box.
    p.setPen(QPen(withAlpha(error_ ? pair(scheme, "#D92D20", "#F97066") : QColor("#26C0D2"), 0.18), 3));
    p.setBrush(Qt::NoBrush);
    p.drawPath(roundedPath(box.adjusted(-1.5, -1.5, 1.5, 1.5), 12));
  }
  // Painted last, so the fill and border lie over the inner edge of the glow, whose colour follows
  // the error before the focus.
  account_views::paintInputBox(p, box, scheme, focused_, error_);
}

}  // namespace kelvane
