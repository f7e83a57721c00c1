/*
 * Paints a fixed-size notice card, icon above title above body text, and places pop-up windows.
 * The painted and the accessible texts come from the same two getters. Colours are read from the
 * theme at each paint, so a theme change needs only a repaint.
 */
#include "unavailable_card.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>

#include "color_value.h"
#include "l10n.h"
#include "shadow.h"
#include "shell_paint.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"

namespace kelvane {

namespace {

using shell_paint::hex;
using shell_paint::themeOr;

constexpr int kMargin = 16;  // room for the card's shadow

}  // namespace

UnavailableCard::UnavailableCard(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(&themeOr(theme)) {
  setObjectName(QStringLiteral("unavailableCard"));
  // The card is 320 by 150; with the margin the widget is 352 by 182, and paintEvent takes the
  // margin off again.
  setFixedSize(320 + 2 * kMargin, 150 + 2 * kMargin);
  setAccessibleName(titleText());
  setAccessibleDescription(bodyText());
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
}

QString UnavailableCard::titleText() const {
  return l10n::localizedString(QStringLiteral("desktop.shell.unavailableTitle"));
}

QString UnavailableCard::bodyText() const {
  return l10n::localizedString(QStringLiteral("desktop.shell.unavailableBody"));
}

void UnavailableCard::paintEvent(QPaintEvent*) {
  const ui::ColorScheme scheme = theme_->scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
  const QPainterPath shape = shell_paint::paintModalCard(p, card, scheme);
  p.setPen(QPen(ui::pick(scheme, QColor(0xE6, 0xEC, 0xF4), QColor(255, 255, 255, 16)), 1));
  p.drawPath(shape);

  // With the card's top at 16, the icon spans 38 to 66, the title 76 to 100 and the body 104 to
  // 148, above the card's bottom at 166.
  const QRectF icon(card.center().x() - 14, card.top() + 22, 28, 28);
  ui::paintSymbol(p, QStringLiteral("info.circle.fill"), icon, hex(scheme, "#2767D6", "#44B4DC"));
  p.setPen(hex(scheme, "#1B2532", "#EAF0F7"));
  p.setFont(ui::uiFont(16, QFont::DemiBold));
  p.drawText(QRectF(card.left() + 20, icon.bottom() + 10, card.width() - 40, 24), Qt::AlignCenter, titleText());
  p.setPen(hex(scheme, "#5B6B82", "#A6B2C4"));
  p.setFont(ui::uiFont(13));
  p.drawText(QRectF(card.left() + 24, icon.bottom() + 38, card.width() - 48, 44),
             Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, bodyText());
}

void showPopupUnder(QWidget* popup, const QWidget* anchor, QPoint topLeft) {
  if (QScreen* screen = anchor->screen()) {
    const QRect area = screen->availableGeometry();
    // The width is read before show(), so the pop-up needs its size by now. On a screen from 0 to
    // 1919, one 352 wide starts at 1567 at most. std::max covers a pop-up wider than the screen,
    // as std::clamp forbids an upper bound below the lower.
    topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - popup->width())));
  }
  popup->move(topLeft);
  popup->show();
}

}  // namespace kelvane
