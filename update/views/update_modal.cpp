/*
 * Presents the updater's current phase as a card centred over a dimmed parent widget. The
 * service's changed signal drives both classes: the card turns the phase into a content key and
 * rebuilds its body when that key differs, while the overlay appears or leaves with the service's
 * flag. The card connects to the signal first, inside the overlay's constructor, so its body is up
 * to date before the overlay takes a picture of it. A resized signal from the card makes the
 * overlay centre it again. During a transition the live card is hidden and only its picture is
 * painted.
 */
#include "update_modal.h"

#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "atmosphere.h"
#include "l10n.h"
#include "modal_card.h"
#include "shadow.h"
#include "spring.h"
#include "text.h"
#include "tokens.h"
#include "update_bodies.h"
#include "update_widgets.h"

namespace kelvane {

namespace {

using namespace update_ui;
using Kind = KVUpdatePhase::Kind;

QMargins cardRoom() { return ui::shadowMargins(ui::overlayShadow()); }

QPainterPath cardShape(const QRectF& card) {
  QPainterPath shape;
  shape.addRoundedRect(card, KVUpdateModal::kCornerRadius, KVUpdateModal::kCornerRadius);
  return shape;
}

}  // namespace

// ---- KVUpdateModal ----

KVUpdateModal::KVUpdateModal(KVUpdaterService& updater, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), updater_(&updater), theme_(&themeOr(theme)) {
  setObjectName(QStringLiteral("updateModal"));
  atmosphere_ = new ui::AtmosphereBackground(this, theme_);
  border_ = new PaintedPanel(
      [](QPainter& p, const QRectF& r, ui::ColorScheme scheme) {
        // The 1 px pen straddles its path, so the half-pixel inset keeps the whole stroke inside
        // the panel.
        p.setPen(QPen(Tone{"#FFFFFF", "#FFFFFF", 0.7, 0.06}.in(scheme), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(cardShape(r.adjusted(0.5, 0.5, -0.5, -0.5)));
      },
      theme_, this);
  // The border lies above the body, so it must let clicks through to the buttons below.
  border_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QPointer<KVUpdaterService> service(&updater);
  close_ = new PlainButton(
      {.symbol = QStringLiteral("xmark"),
       .symbolSize = 14,
       .font = ui::uiFont(14, QFont::DemiBold),
       .tone = kSecondary,
       .height = 30,
       .hoverRadius = 8,
       .highlight = true,
       .help = l10n::localizedString(QStringLiteral("desktop.common.close"))},
      [service] {
        if (service) dismissUpdateModal(*service);
      },
      theme_, this);
  close_->setObjectName(QStringLiteral("updateModalClose"));
  close_->setFixedSize(30, 30);
  connect(&updater, &KVUpdaterService::changed, this, &KVUpdateModal::follow);
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
  follow();
}

// isHidden() reflects only an explicit hide, so the button is still returned while the overlay
// around it is not showing.
QAbstractButton* KVUpdateModal::closeButton() const { return close_->isHidden() ? nullptr : close_; }

// Two equal keys mean the body on screen can stay. Downloading, verifying and ready share one
// progress key, so a running update keeps a single body that refreshes itself. Phases without
// content give the empty key.
KVUpdateModal::ContentKey KVUpdateModal::contentKey() const {
  ContentKey key;
  if (!updater_) return key;
  const KVUpdatePhase& phase = updater_->phase();
  switch (phase.kind) {
    case Kind::found:
      key.type = phase.manifest.isForced ? ContentKey::Type::forced : ContentKey::Type::soft;
      key.manifest = phase.manifest;
      break;
    case Kind::downloading:
    case Kind::verifying:
    case Kind::readyToInstall:
      key.type = ContentKey::Type::progress;
      key.forced = updater_->manifest() && updater_->manifest()->isForced;
      break;
    case Kind::failedDownload:
    case Kind::failedVerify:
    case Kind::failedApplyReverted:
    case Kind::selfUpdateUnavailable:
      key.type = ContentKey::Type::failure;
      // The result is dereferenced unchecked, so fromPhase() must return a value for all four
      // kinds listed above.
      key.failure = *KVUpdateFailureKind::fromPhase(phase);
      if (phase.kind == Kind::selfUpdateUnavailable) key.failure.place = updater_->driver().installPlace();
      break;
    default: break;
  }
  return key;
}

void KVUpdateModal::follow() {
  if (!updater_) return;
  // Set before the key comparison, because blocking can change while the content stays the same.
  close_->setVisible(!updater_->isForcedBlocking());
  const ContentKey key = contentKey();
  if (shownKey_ == key) return;
  shownKey_ = key;
  delete body_;
  body_ = nullptr;
  switch (key.type) {
    case ContentKey::Type::empty: break;
    case ContentKey::Type::soft: body_ = new KVSoftUpdateDialogBody(*updater_, key.manifest, theme_, this); break;
    case ContentKey::Type::forced: body_ = new KVForceUpdateBody(*updater_, key.manifest, theme_, this); break;
    case ContentKey::Type::progress: body_ = new KVUpdateProgressBody(*updater_, theme_, this); break;
    case ContentKey::Type::failure: body_ = new KVUpdateFailureBody(*updater_, key.failure, theme_, this); break;
  }
  if (body_) {
    // The same body shows other parts as the phase moves; the card follows its height.
    body_->installEventFilter(this);
    // A child created under an already visible parent stays hidden until shown.
    body_->show();
  }
  // A new body is stacked on top of its siblings, so the border and the close button have to be
  // raised over it again.
  border_->raise();
  close_->raise();
  updateGeometry();
  // Called directly because an unchanged card size brings no resize event, and the new body would
  // be left without geometry.
  place();
  emit resized();
}

// The floor is 62: the 30 px button with 16 px above and below. A body 40 high still gives 62, one
// 300 high gives 300.
int KVUpdateModal::cardHeight() const {
  // An empty card still holds its close button.
  const int least = 30 + 2 * 16;
  if (!body_) return least;
  const int h = body_->hasHeightForWidth() ? body_->heightForWidth(kWidth) : body_->sizeHint().height();
  return std::max(least, h);
}

QSize KVUpdateModal::sizeHint() const {
  const QMargins room = cardRoom();
  return {kWidth + room.left() + room.right(), cardHeight() + room.top() + room.bottom()};
}

// Undoes the margins added in sizeHint(). If the overlay grants less than the hint, the card
// shrinks and the shadow keeps its room.
QRect KVUpdateModal::cardRect() const {
  const QMargins room = cardRoom();
  return rect().marginsRemoved(room);
}

void KVUpdateModal::place() {
  const QRect card = cardRect();
  atmosphere_->setGeometry(card);
  QPainterPath shape = cardShape(QRectF(QPointF(0, 0), QSizeF(card.size())));
  atmosphere_->setMask(QRegion(shape.toFillPolygon().toPolygon()));
  border_->setGeometry(card);
  if (body_) body_->setGeometry(card);
  // QRect::right() is left + width - 1, hence the + 1. For a card from 0 with width 400, x is 399
  // + 1 - 16 - 30 = 354, which leaves 16 px on the right.
  close_->move(card.right() + 1 - 16 - close_->width(), card.top() + 16);
}

bool KVUpdateModal::eventFilter(QObject* watched, QEvent* event) {
  if (watched == body_ && event->type() == QEvent::LayoutRequest && sizeHint() != size()) {
    updateGeometry();
    place();
    emit resized();
  }
  return QWidget::eventFilter(watched, event);
}

void KVUpdateModal::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void KVUpdateModal::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  ui::paintTokenShadow(p, QRectF(cardRect()), kCornerRadius, ui::overlayShadow(), theme_->scheme());
}

void KVUpdateModal::mousePressEvent(QMouseEvent* event) {
  // Clicks on the card stay on the card; the shadow's room around it is the backdrop's.
  if (cardRect().contains(event->position().toPoint())) {
    event->accept();
  } else {
    event->ignore();
  }
}

// The release follows the same rule as the press, so that the overlay receives both halves of a
// click on the shadow's room.
void KVUpdateModal::mouseReleaseEvent(QMouseEvent* event) { mousePressEvent(event); }

// ---- UpdateModalOverlay ----

UpdateModalOverlay::UpdateModalOverlay(KVUpdaterService& updater, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), updater_(&updater), theme_(&themeOr(theme)) {
  setObjectName(QStringLiteral("updateModalOverlay"));
  setAttribute(Qt::WA_NoSystemBackground);
  modal_ = new KVUpdateModal(updater, theme_, this);
  connect(modal_, &KVUpdateModal::resized, this, &UpdateModalOverlay::placeModal);
  ui::appSpringAnimation().applyTo(animation_);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    progress_ = v.toDouble();
    update();
  });
  connect(&animation_, &QVariantAnimation::finished, this, &UpdateModalOverlay::finishAnimation);
  if (parent) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  connect(&updater, &KVUpdaterService::changed, this, &UpdateModalOverlay::follow);
  // Without an explicit hide the overlay would appear together with its parent; follow() shows it
  // only if the service asks for it.
  hide();
  follow();
}

// Records whether the update blocks at the moment the overlay appears; mouseReleaseEvent()
// consults this later.
void UpdateModalOverlay::rebuild() {
  if (updater_) capturedForced_ = updater_->isForcedBlocking();
  update();
}

QColor UpdateModalOverlay::backdropColor() const {
  if (updater_ && updater_->isForcedBlocking()) {
    QColor c(18, 26, 38);
    c.setAlphaF(kForcedBackdropOpacity);
    return c;
  }
  QColor c(Qt::black);
  c.setAlphaF(kSoftBackdropOpacity);
  return c;
}

void UpdateModalOverlay::follow() {
  if (!updater_) return;
  setPresented(updater_->showUpdateModal());
  update();
}

// Runs the transition in either direction. The overlay is shown even when leaving, since it has to
// paint the closing animation; finishAnimation() hides it.
void UpdateModalOverlay::setPresented(bool presented) {
  if (presented_ == presented) return;
  presented_ = presented;
  if (presented) rebuild();
  if (parentWidget()) setGeometry(parentWidget()->rect());
  show();
  raise();
  placeModal();
  if (theme_->reduceMotion() || !window()->isVisible()) {
    // Stopping midway does not emit finished, so the end state is applied by hand.
    animation_.stop();
    progress_ = presented ? 1.0 : 0.0;
    finishAnimation();
    return;
  }
  // The card moves as a picture; it is live again once the spring settles.
  snapshot_ = modal_->grab();
  modal_->hide();
  animation_.stop();
  // Starting from the current progress lets a reversal continue smoothly: closed at 0.4 while
  // opening, it runs from 0.4 to 0.
  animation_.setStartValue(progress_);
  animation_.setEndValue(presented ? 1.0 : 0.0);
  animation_.start();
}

// Swaps the picture for the live card, or hides everything, according to the last requested state.
void UpdateModalOverlay::finishAnimation() {
  snapshot_ = {};
  progress_ = presented_ ? 1.0 : 0.0;
  modal_->setVisible(presented_);
  setVisible(presented_);
  update();
}

// Centres the card with its shadow room, cut to the overlay's size. A width of 500 in an overlay
// of 800 gives x = 150.
void UpdateModalOverlay::placeModal() {
  const QSize size = modal_->sizeHint().boundedTo(this->size());
  modal_->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

// The overlay covers its parent without a layout, so it has to track the parent's size itself.
bool UpdateModalOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    placeModal();
  }
  return QWidget::eventFilter(watched, event);
}

void UpdateModalOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Progress outside 0 to 1 would give an invalid alpha, so the backdrop is clamped, while the
  // card's picture gets the raw value.
  const double shown = std::clamp(progress_, 0.0, 1.0);
  QColor backdrop = backdropColor();
  backdrop.setAlphaF(backdrop.alphaF() * shown);
  p.fillRect(rect(), backdrop);
  ui::paintMovingCard(p, snapshot_, modal_->geometry(), progress_);
}

// Accepts every press so none reaches the widgets beneath. Only a left press outside the card,
// while presented, can begin a dismissal.
void UpdateModalOverlay::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  const bool onCard = modal_->cardRect().translated(modal_->pos()).contains(at);
  backdropPressed_ = event->button() == Qt::LeftButton && presented_ && !onCard;
  event->accept();
}

void UpdateModalOverlay::mouseReleaseEvent(QMouseEvent* event) {
  const bool click =
      backdropPressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  backdropPressed_ = false;
  event->accept();
  if (!click || !updater_) return;
  // The rule of the overlay as it was built, and of the updater now: either blocks.
  if (capturedForced_ || updater_->isForcedBlocking()) return;
  // Only the flag is changed here; the overlay leaves once follow() reads it as false.
  updater_->setShowUpdateModal(false);
}

}  // namespace kelvane
