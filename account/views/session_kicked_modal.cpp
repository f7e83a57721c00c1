/*
 * Lays out and draws the session-taken notice as a card of fixed size, with two real child buttons
 * set among painted text. One private method works out all the rectangles from the current texts;
 * the size hint, the button placement and the painting each call it afresh, so nothing is cached
 * and the three agree. A new message refits the widget and repaints it, while a theme change only
 * repaints it. Presses leave through the two callbacks given at construction.
 */
#include "session_kicked_modal.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>

#include "buttons.h"
#include "hover.h"
#include "l10n.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "views_paint.h"

namespace kelvane {

namespace {

using account_views::pair;

constexpr double kPadSide = 26, kPadTop = 28, kPadBottom = 22;
constexpr double kBadge = 60;
constexpr double kReloginHeight = 40;
// Extra leading for the message. Measuring and drawing both take it, so that the text fills
// exactly the height reserved for it.
constexpr double kBodyLeading = 3;

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }
QFont titleFont() { return ui::uiFont(18, QFont::Bold); }
QFont bodyFont() { return ui::uiFont(13); }

QMargins shadowRoom() { return ui::shadowMargins(account_views::cardShadows()); }

// The sign-in-again button: a full-width capsule, clear until the pointer is over it.
class ReloginButton : public QAbstractButton {
 public:
  ReloginButton(const QString& title, ui::ThemeWatcher* theme, QWidget* parent)
      : QAbstractButton(parent), theme_(theme) {
    setText(title);
    setAccessibleName(title);
    // The flag feeds both paintEvent and the modal's reloginHovering. Without the update the fill
    // would lag behind the pointer until something else caused a repaint.
    ui::hoverable(this, ui::KVHoverKind::clickable, 9999, false, [this](bool inside) {
      hovering = inside;
      update();
    });
  }
  bool hovering = false;

 protected:
  QPainterPath capsule() const {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    return path;
  }
  // Clicks count only inside the drawn shape. At 40 high the ends are half circles of radius 20,
  // so a press in the corner at (0, 0) misses.
  bool hitButton(const QPoint& pos) const override { return capsule().contains(pos); }
  void paintEvent(QPaintEvent*) override {
    const ui::ColorScheme scheme = theme_->scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hovering) p.fillPath(capsule(), pair(scheme, "#EFF3F9", "#212C3A"));
    p.setPen(hovering ? pair(scheme, "#1B2532", "#EAF0F7") : pair(scheme, "#5B6B82", "#A6B2C4"));
    p.setFont(ui::uiFont(14, QFont::Medium));
    p.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  ui::ThemeWatcher* theme_;
};

// The notice is one dialog for assistive technology.
QAccessibleInterface* noticeAccessible(const QString& className, QObject* object) {
  // Qt offers the factory objects of other classes too, and a null answer leaves those to it. The
  // match is on the meta-object's class name, namespace included, so renaming the class means
  // changing this string. The widget check comes before the cast that relies on it.
  if (className != QLatin1String("kelvane::SessionKickedModal") || !object || !object->isWidgetType()) return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Dialog);
}

}  // namespace

SessionKickedModal::SessionKickedModal(std::function<void()> onDismiss, std::function<void()> onRelogin,
                                       ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent),
      theme_(theme ? theme : &ui::ThemeWatcher::shared()),
      title_(text("desktop.device.kickedTitle")),
      body_(text("desktop.device.kickedBody")) {
  // A static initialiser runs once per process, so the first notice built installs the factory and
  // later ones do not repeat it.
  static const bool factory = (QAccessible::installFactory(noticeAccessible), true);
  (void)factory;
  setObjectName(QStringLiteral("sessionKickedModal"));
  // Only the card is drawn: a picture of the widget (the layer moves one in and out) is clear
  // around it.
  setAttribute(Qt::WA_NoSystemBackground);
  setAccessibleName(title_);
  setAccessibleDescription(body_);
  // Each callback is moved into the lambda tied to its button and called without a check, so both
  // must hold a target.
  gotIt_ = new ui::KVPrimaryButton(
      {.title = text("desktop.device.kickedGotIt"), .action = [onDismiss = std::move(onDismiss)] { onDismiss(); }},
      this);
  auto* relogin = new ReloginButton(text("desktop.device.kickedRelogin"), theme_, this);
  connect(relogin, &QAbstractButton::clicked, this, [onRelogin = std::move(onRelogin)] { onRelogin(); });
  relogin_ = relogin;
  // Sizing waits until both buttons exist: the layout asks the primary button for its height, and
  // resizeEvent uses both pointers.
  const QSize size = sizeHint();
  setFixedSize(size);
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
}

void SessionKickedModal::setMessage(const QString& message) {
  // The text is replaced before the size is asked for, since sizeHint measures it. A changed size
  // brings a resizeEvent that moves the buttons; the update covers a message of the same height.
  body_ = message;
  setAccessibleDescription(body_);
  setFixedSize(sizeHint());
  update();
}

bool SessionKickedModal::reloginHovering() const { return static_cast<ReloginButton*>(relogin_)->hovering; }

// Stacks the parts downwards with y as the running edge. The inner width is 400 - 2 * 26 = 348,
// and the badge starts (400 - 60) / 2 = 170 into the card. The height comes to 204 plus the title,
// the message and the primary button. Fonts, width and leading must stay the same as in
// paintEvent, or the text would no longer match its rectangles.
SessionKickedModal::Geometry SessionKickedModal::geometry() const {
  const QMargins room = shadowRoom();
  const double inner = kCardWidth - 2 * kPadSide;
  const double left = room.left() + kPadSide;
  Geometry g;
  double y = room.top() + kPadTop;
  g.badge = QRectF(room.left() + (kCardWidth - kBadge) / 2, y, kBadge, kBadge);
  y += kBadge + 16;
  g.title = QRectF(left, y, inner, account_views::wrappedHeight(title_, titleFont(), inner, 0));
  y += g.title.height() + 8;
  g.body = QRectF(left, y, inner, account_views::wrappedHeight(body_, bodyFont(), inner, kBodyLeading));
  y += g.body.height() + 22;
  const int buttonHeight = gotIt_ ? gotIt_->sizeHint().height() : 40;
  // Text heights may be fractional; the aligned rectangle is the smallest whole-pixel one that
  // contains the computed one.
  g.gotIt = QRectF(left, y, inner, buttonHeight).toAlignedRect();
  y += buttonHeight + 8;
  g.relogin = QRectF(left, y, inner, kReloginHeight).toAlignedRect();
  y += kReloginHeight + kPadBottom;
  g.card = QRectF(room.left(), room.top(), kCardWidth, y - room.top());
  return g;
}

QRectF SessionKickedModal::cardRect() const { return geometry().card; }

QSize SessionKickedModal::sizeHint() const {
  const QMargins room = shadowRoom();
  const QRectF card = geometry().card;
  // Rounded up, so that a fractional height never cuts off the last row of the shadow.
  return {qCeil(card.right() + room.right()), qCeil(card.bottom() + room.bottom())};
}

void SessionKickedModal::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const Geometry g = geometry();
  gotIt_->setGeometry(g.gotIt);
  relogin_->setGeometry(g.relogin);
}

void SessionKickedModal::paintEvent(QPaintEvent*) {
  const ui::ColorScheme scheme = theme_->scheme();
  const Geometry g = geometry();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  account_views::paintCard(p, g.card, 18, account_views::withAlpha(pair(scheme, "#FFFFFF", "#131A24"), 0.6), scheme);
  QPainterPath badge;
  badge.addRoundedRect(g.badge, 17, 17);
  p.fillPath(badge, scheme == ui::ColorScheme::dark ? account_views::withAlpha(pair(scheme, "#FDB022", "#FDB022"), 0.14)
                                                    : pair(scheme, "#FEF3E5", "#FEF3E5"));
  ui::paintSymbol(p, QStringLiteral("bolt.horizontal.circle"),
                  QRectF(g.badge.center() - QPointF(15, 15), QSizeF(30, 30)), pair(scheme, "#7A2E0E", "#FDB022"));
  p.setPen(pair(scheme, "#1B2532", "#EAF0F7"));
  account_views::drawWrapped(p, g.title, title_, titleFont(), 0, Qt::AlignHCenter);
  p.setPen(pair(scheme, "#5B6B82", "#A6B2C4"));
  account_views::drawWrapped(p, g.body, body_, bodyFont(), kBodyLeading, Qt::AlignHCenter);
}

}  // namespace kelvane
