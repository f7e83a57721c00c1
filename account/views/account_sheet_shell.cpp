/*
 * Draws a fixed-width card around one content widget, and a round check mark that pops in when
 * shown. Both widgets are larger than what they draw, by the room their shadows need; cardRect and
 * circleRect take that room off again, and painting and placement build on them. The card's height
 * follows its content through the layout. The check's showEvent starts an animation whose progress
 * sets the scale and opacity in paintEvent.
 */
#include "account_sheet_shell.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "hover.h"
#include "l10n.h"
#include "shadow.h"
#include "symbols.h"
#include "tokens.h"
#include "views_paint.h"

namespace kelvane {

namespace {

using account_views::pair;

// The layout margins, sizeHint and cardRect all build on this value; if one used another, the
// content would shift against the painted card.
QMargins cardRoom() { return ui::shadowMargins(account_views::cardShadows()); }

// Resolved once and shared by the size and the painting, so the room always fits the shadow drawn.
const ui::KVShadowList& checkShadow() {
  static const ui::KVShadowList list = ui::resolveShadows({{ui::KVColorValue::hexOpacity("#2767D6", 0.28), 18, 0, 6}});
  return list;
}

}  // namespace

// ---- AccountSheetShell ----

AccountSheetShell::AccountSheetShell(int width, std::function<void()> onClose, bool showClose, QWidget* content,
                                     ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), width_(width), theme_(theme ? theme : &ui::ThemeWatcher::shared()), content_(content) {
  setObjectName(QStringLiteral("accountSheetShell"));
  // Only the card is drawn: a picture of the widget (the layer moves one in and out) is clear
  // around it.
  setAttribute(Qt::WA_NoSystemBackground);
  const QMargins room = cardRoom();
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(room.left() + kPadding, room.top() + kPadding, room.right() + kPadding,
                              room.bottom() + kPadding);
  column_->setSpacing(0);
  // The widget is held at the layout's size hint, so it grows and shrinks with the content and
  // cannot be resized from outside.
  column_->setSizeConstraint(QLayout::SetFixedSize);
  if (content_) {
    // Wider content does not widen the card.
    content_->setFixedWidth(width_ - 2 * kPadding);
    column_->addWidget(content_, 0, Qt::AlignHCenter);
  }
  // Without a close button close_ stays null, which resizeEvent checks, and onClose is not kept.
  if (showClose) {
    close_ = new account_views::CloseButton(theme_, this);
    connect(close_, &QAbstractButton::clicked, this, [onClose = std::move(onClose)] {
      if (onClose) onClose();
    });
  }
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
}

QSize AccountSheetShell::sizeHint() const {
  const QMargins room = cardRoom();
  // Missing content counts as height 0, leaving just the padding.
  const int contentHeight = content_ ? content_->sizeHint().height() : 0;
  return {room.left() + width_ + room.right(), room.top() + 2 * kPadding + contentHeight + room.bottom()};
}

QRectF AccountSheetShell::cardRect() const {
  const QMargins room = cardRoom();
  // The width is fixed, but the height comes from the widget: 360 high with room of 20 above and
  // 40 below gives a card 300 high.
  return QRectF(room.left(), room.top(), width_, height() - room.top() - room.bottom());
}

void AccountSheetShell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (close_) {
    const QRectF card = cardRect();
    // The button is in no layout, so each resize places it 12 inside the card's top right corner:
    // with the card's right edge at 430 and a button 28 wide, x = 390.
    close_->move(qRound(card.right()) - 12 - close_->width(), qRound(card.top()) + 12);
    close_->raise();
  }
}

void AccountSheetShell::paintEvent(QPaintEvent*) {
  const ui::ColorScheme scheme = theme_->scheme();
  QPainter p(this);
  account_views::paintCard(p, cardRect(), 16, pair(scheme, "#FFFFFF", "#131A24"), scheme);
}

// A click on the card (not on a control inside it) is the card's: taken here, it never reaches
// the layer behind. The shadow's room around the card is not the card.
void AccountSheetShell::mousePressEvent(QMouseEvent* event) {
  QPainterPath shape;
  // The radius must match the 16 in paintEvent, so that the cut-off corners count as outside. An
  // ignored event goes on to the parent.
  shape.addRoundedRect(cardRect(), 16, 16);
  if (shape.contains(event->position()))
    event->accept();
  else
    event->ignore();
}

// The release is tested at its own position, so one that ends on the card is kept from the layer
// too.
void AccountSheetShell::mouseReleaseEvent(QMouseEvent* event) { mousePressEvent(event); }

// ---- CheckPop ----

CheckPop::CheckPop(ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  setObjectName(QStringLiteral("checkPop"));
  const QMargins room = ui::shadowMargins(checkShadow());
  setFixedSize(room.left() + 64 + room.right(), room.top() + 64 + room.bottom());
  setAttribute(Qt::WA_TransparentForMouseEvents);
  pop_.setDuration(300);
  pop_.setStartValue(0.0);
  pop_.setEndValue(1.0);
  pop_.setEasingCurve(ui::easeOutCurve());
  connect(&pop_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    progress_ = value.toDouble();
    update();
  });
  connect(&pop_, &QVariantAnimation::finished, this, [this] { ++finishedPops_; });
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
}

QRectF CheckPop::circleRect() const {
  const QMargins room = ui::shadowMargins(checkShadow());
  return QRectF(room.left(), room.top(), 64, 64);
}

void CheckPop::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ++appearances_;
  pop_.stop();
  // With reduced motion the check stands complete at once. The animation does not run, so its
  // finished signal cannot count the pop and it is counted here.
  if (theme_->reduceMotion()) {
    progress_ = 1.0;
    ++finishedPops_;
    return;
  }
  // Each showing replays from the start, even if the last pop was cut short.
  progress_ = 0.0;
  pop_.start();
}

void CheckPop::paintEvent(QPaintEvent*) {
  const ui::ColorScheme scheme = theme_->scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF circle = circleRect();
  // The pop-in: scaled about the centre from 0.4, fading in.
  const double scale = 0.4 + 0.6 * progress_;
  p.setOpacity(std::clamp(progress_, 0.0, 1.0));
  // Moving the centre to the origin and back keeps it fixed while scaling: at progress 0.5 the
  // scale is 0.7, so the 64-wide circle appears 44.8 wide.
  p.translate(circle.center());
  p.scale(scale, scale);
  p.translate(-circle.center());
  ui::paintTokenShadow(p, circle, 32, checkShadow(), scheme);
  QPainterPath round;
  round.addEllipse(circle);
  QLinearGradient gradient = ui::brandGradient();
  // In this mode the gradient's coordinates run from 0 to 1 over the filled shape, so it fits the
  // circle wherever that lies.
  gradient.setCoordinateMode(QGradient::ObjectMode);
  p.fillPath(round, gradient);
  ui::paintSymbol(p, QStringLiteral("checkmark"), QRectF(circle.center() - QPointF(15, 15), QSizeF(30, 30)),
                  QColor(Qt::white));
}

}  // namespace kelvane
