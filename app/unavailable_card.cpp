#include "unavailable_card.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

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

// The pop-up window: closes like a menu and reports it once.
class UnavailablePopover : public QWidget {
 public:
  UnavailablePopover(std::function<void()> onClose, ui::ThemeWatcher* theme)
      : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
        onClose_(std::move(onClose)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    // The click that closes it (on the button that opened it, say) goes no further.
    setAttribute(Qt::WA_NoMouseReplay);
    setObjectName(QStringLiteral("unavailablePopover"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new UnavailableCard(theme, this));
  }

 protected:
  void hideEvent(QHideEvent* event) override {
    QWidget::hideEvent(event);
    if (auto onClose = std::exchange(onClose_, nullptr)) onClose();
  }

 private:
  std::function<void()> onClose_;
};

}  // namespace

UnavailableCard::UnavailableCard(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(&themeOr(theme)) {
  setObjectName(QStringLiteral("unavailableCard"));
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

QWidget* presentUnavailablePopover(QWidget* anchor, std::function<void()> onClose, ui::ThemeWatcher* theme) {
  auto* popover = new UnavailablePopover(std::move(onClose), theme);
  popover->adjustSize();
  // Centred under the anchor, kept on its screen.
  showPopupUnder(
      popover, anchor,
      anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height())) - QPoint(popover->width() / 2, kMargin - 4));
  return popover;
}

void showPopupUnder(QWidget* popup, const QWidget* anchor, QPoint topLeft) {
  if (QScreen* screen = anchor->screen()) {
    const QRect area = screen->availableGeometry();
    topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - popup->width())));
  }
  popup->move(topLeft);
  popup->show();
}

}  // namespace kelvane
