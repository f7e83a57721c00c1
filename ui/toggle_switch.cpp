/*
 * Draws the switch afresh on each paint from the button's checked state and the watcher's scheme,
 * so neither is copied into a field. The base class does the flipping on a click.
 */
#include "toggle_switch.h"

#include <QPainter>

#include "color_value.h"

namespace kelvane::ui {

KVToggleSwitch::KVToggleSwitch(ThemeWatcher* theme, QWidget* parent)
    : QAbstractButton(parent), theme_(theme ? theme : &ThemeWatcher::shared()) {
  setCheckable(true);
  setFixedSize(sizeHint());
  setCursor(Qt::PointingHandCursor);
}

void KVToggleSwitch::paintEvent(QPaintEvent*) {
  const ColorScheme scheme = theme_->scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
  p.setPen(Qt::NoPen);
  p.setBrush(cachedHexColor(isChecked() ? pick(scheme, "#2767D6", "#44B4DC") : pick(scheme, "#D2DAE6", "#3A4656")));
  p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
  const double d = track.height() - 4;
  // At 38 x 22 the track runs from 1 to 37 and the knob is 16 wide, so its left edge is at 3 when
  // off and 19 when on.
  const double x = isChecked() ? track.right() - 2 - d : track.left() + 2;
  p.setBrush(QColor(Qt::white));
  p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}

}  // namespace kelvane::ui
