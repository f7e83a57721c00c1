/*
 * Shows two floating cards in the bottom right corner of a host widget, a ready notice with
 * buttons and a short-lived tip, and keeps the tip above the notice. The updater holds the state:
 * both cards read it in follow() whenever it signals a change, and buttons and timeouts write back
 * to it. UpdateCornerStack connects its own place() only after building both cards. Slots run in
 * the order they were connected, so on each change the cards have taken their new text and
 * visibility before the stack measures them.
 */
#include "update_notices.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "l10n.h"
#include "shadow.h"
#include "spring.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"
#include "update_presentation.h"
#include "update_widgets.h"

namespace kelvane {

namespace {

using namespace update_ui;

// For texts without arguments; the toast's body, which takes a version, calls localizedString()
// directly.
QString zh(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// The floating card: its shadow, the tint over the material, and the hairline.
void paintFloatingCard(QPainter& p, const QRectF& card, const ui::KVShadowList& shadow, double lightTint,
                       ui::ColorScheme scheme) {
  p.setRenderHint(QPainter::Antialiasing);
  ui::paintTokenShadow(p, card, 14, shadow, scheme);
  QPainterPath shape;
  shape.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
  // The caller sets the opacity for the light scheme only, 0.7 for the toast and 0.72 for the tip;
  // the dark scheme has 0.5 for both.
  p.fillPath(shape, Tone{"#FFFFFF", "#131A24", lightTint, 0.5}.in(scheme));
  p.setPen(QPen(Tone{"#FFFFFF", "#FFFFFF", 0.7, 0.06}.in(scheme), 1));
  p.drawPath(shape);
}

}  // namespace

// ---- KVUpdateReadyToast ----

KVUpdateReadyToast::KVUpdateReadyToast(KVUpdaterService& updater, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), updater_(&updater), theme_(&themeOr(theme)) {
  setObjectName(QStringLiteral("updateReadyToast"));
  setAccessibleName(zh("desktop.update.silentReadyA11y"));
  const QMargins room = ui::shadowMargins(ui::overlayShadow());
  auto* row = new QHBoxLayout(this);
  // The shadow's room comes on top of the padding, so the content starts 16 inside the card that
  // cardRect() returns. Across, the card measures 16 + 34 + 12 + 232 + 12 + 22 + 16 = 344.
  row->setContentsMargins(room.left() + 16, room.top() + 16, room.right() + 16, room.bottom() + 16);
  row->setSpacing(12);
  auto* badge = new PaintedPanel(
      [](QPainter& p, const QRectF& r, ui::ColorScheme scheme) {
        QPainterPath shape;
        shape.addRoundedRect(r, 10, 10);
        p.fillPath(shape, Tone{"#E5F7EF", "#34D6A0", 1.0, 0.14}.in(scheme));
        QRectF square(0, 0, 16, 16);
        square.moveCenter(r.center());
        ui::paintSymbol(p, QStringLiteral("checkmark"), square, Tone{"#13784F", "#6FE6C0"}.in(scheme));
      },
      theme_, this);
  badge->setFixedSize(34, 34);
  row->addWidget(badge, 0, Qt::AlignTop);
  auto* textColumn = new QWidget(this);
  textColumn->setFixedWidth(232);
  auto* column = new QVBoxLayout(textColumn);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(new ToneLabel(zh("desktop.update.silentReadyTitle"), ui::uiFont(14, QFont::DemiBold), kStrong,
                                  theme_, textColumn));
  body_ = new ToneLabel({}, ui::uiFont(13), kMuted, theme_, textColumn, true);
  body_->setObjectName(QStringLiteral("updateReadyToastBody"));
  column->addWidget(body_);
  column->addSpacing(4);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  // The buttons hold a guarded pointer, so a click after the updater has been destroyed does
  // nothing.
  QPointer<KVUpdaterService> service(&updater);
  restart_ = new PlainButton(
      {.title = zh("desktop.update.restartApply"),
       .font = ui::uiFont(13, QFont::DemiBold),
       .brandCapsule = true,
       .horizontalPadding = 12,
       .height = 28,
       .hoverRadius = 9999,
       .highlight = false},
      [service] {
        if (service) service->driver().applyAndRelaunch();
      },
      theme_, textColumn);
  later_ = new PlainButton(
      {.title = zh("desktop.update.later"),
       .font = ui::uiFont(13, QFont::Medium),
       .tone = kMuted,
       .horizontalPadding = 8,
       .height = 28,
       .hoverRadius = 6,
       .highlight = true},
      [service] {
        // Only the updater's flag is changed here, as by the close button below; the card itself
        // goes when follow() reads the flag.
        if (service) service->setShowSilentReadyToast(false);
      },
      theme_, textColumn);
  buttons->addWidget(restart_);
  buttons->addWidget(later_);
  buttons->addStretch(1);
  column->addLayout(buttons);
  row->addWidget(textColumn, 0, Qt::AlignTop);
  close_ = new PlainButton(
      {.symbol = QStringLiteral("xmark"),
       .symbolSize = 11,
       .font = ui::uiFont(11, QFont::DemiBold),
       .tone = Tone{"#7C8AA0", "#7E8BA0"},
       .height = 22,
       .hoverRadius = 6,
       .highlight = true,
       .help = zh("desktop.common.close")},
      [service] {
        if (service) service->setShowSilentReadyToast(false);
      },
      theme_, this);
  close_->setFixedSize(22, 22);
  row->addWidget(close_, 0, Qt::AlignTop);
  slide_ = new SlideFade(this, Qt::BottomEdge, true, theme_);
  connect(&updater, &KVUpdaterService::changed, this, &KVUpdateReadyToast::follow);
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
  // Takes up the updater's present state, as no signal comes for a toast already due. It has to
  // stay last, because follow() uses both body_ and slide_.
  follow();
}

QRect KVUpdateReadyToast::cardRect() const { return rect().marginsRemoved(ui::shadowMargins(ui::overlayShadow())); }

QString KVUpdateReadyToast::bodyText() const { return body_->text(); }

void KVUpdateReadyToast::follow() {
  if (!updater_) return;
  body_->setText(l10n::localizedString(QStringLiteral("desktop.update.silentReadyBody"),
                                       {toastVersionText(updater_->manifest())}));
  // The card is fitted to the new text before setShown(), so a slide that starts here has the card
  // at its final size.
  adjustSize();
  slide_->setShown(updater_->showSilentReadyToast());
}

void KVUpdateReadyToast::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintFloatingCard(p, QRectF(cardRect()), ui::overlayShadow(), 0.7, theme_->scheme());
}

// ---- KVTransientTip ----

KVTransientTip::KVTransientTip(KVUpdaterService& updater, ui::ThemeWatcher* theme, Scheduler& scheduler,
                               QWidget* parent)
    : QWidget(parent), updater_(&updater), theme_(&themeOr(theme)), scheduler_(scheduler) {
  setObjectName(QStringLiteral("updateTransientTip"));
  const QMargins room = ui::shadowMargins(ui::cardShadow());
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(room.left() + 16, room.top() + 12, room.right() + 16, room.bottom() + 12);
  row->setSpacing(8);
  row->addWidget(new SymbolView(QStringLiteral("info.circle.fill"), 14, kAccent, QSize(14, 14), theme_, this));
  label_ = new ToneLabel({}, ui::uiFont(13, QFont::Medium), kStrong, theme_, this);
  row->addWidget(label_);
  slide_ = new SlideFade(this, Qt::BottomEdge, true, theme_);
  connect(&updater, &KVUpdaterService::changed, this, &KVTransientTip::follow);
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
  follow();
}

KVTransientTip::~KVTransientTip() {
  // A wait cut short by the tip going away clears the tip as well.
  if (timer_) {
    // The scheduler is held by reference and used even here, so it must outlive the tip.
    scheduler_.cancel(timer_);
    timer_ = 0;
    if (updater_) {
      // This tip is going: it no longer follows the updater's changes.
      QObject::disconnect(updater_, nullptr, this, nullptr);
      updater_->setTransientTip(std::nullopt);
    }
  }
}

QRect KVTransientTip::cardRect() const { return rect().marginsRemoved(ui::shadowMargins(ui::cardShadow())); }

QString KVTransientTip::text() const { return label_->text(); }

void KVTransientTip::follow() {
  if (!updater_) return;
  const std::optional<QString>& tip = updater_->transientTip();
  if (tip && shown_ && *tip == *shown_) return;  // the same text again: the running wait stands
  // A tip that the updater drops early also comes this way: the text is gone while its wait still
  // runs, so endWait() hides the card and has nothing left to clear in the updater.
  if (shown_ && timer_) {
    // Another text while one shows: the running wait is cut short, and a cut-short wait clears
    // the tip, so the new text leaves at once too.
    endWait();
    return;
  }
  if (tip) {
    shown_ = tip;
    label_->setText(*tip);
    setAccessibleName(*tip);
    adjustSize();
    slide_->setShown(true);
    // The callback may come after the tip is gone, so it holds a guarded pointer and checks it
    // first.
    QPointer<KVTransientTip> self(this);
    timer_ = scheduler_.schedule(kLifetime, [self] {
      if (!self) return;
      // This wait has fired; with the id at 0, endWait() does not try to cancel it. Elsewhere too,
      // 0 means that no wait is running.
      self->timer_ = 0;
      self->endWait();
    });
  } else {
    shown_.reset();
    // Updater changes unrelated to the tip end up here as well while none is set, and so may the
    // change made by endWait(). The check keeps them from starting another hide on a card already
    // going.
    if (slide_->shown()) slide_->setShown(false);
  }
}

void KVTransientTip::endWait() {
  if (timer_) scheduler_.cancel(timer_);
  timer_ = 0;
  // The id and the text are cleared before the updater is told. If its change signal calls
  // follow() from inside the setter, follow() then finds nothing showing and does not end the same
  // wait twice.
  shown_.reset();
  slide_->hideWithEaseOut(kClearMs);
  if (updater_ && updater_->transientTip()) updater_->setTransientTip(std::nullopt);
}

void KVTransientTip::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // The window went away with the tip on screen: the wait ends here.
  if (timer_ && !window()->isVisible()) endWait();
}

void KVTransientTip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintFloatingCard(p, QRectF(cardRect()), ui::cardShadow(), 0.72, theme_->scheme());
}

// ---- UpdateCornerStack ----

UpdateCornerStack::UpdateCornerStack(KVUpdaterService& updater, ui::ThemeWatcher* theme, QWidget* host,
                                     Scheduler& scheduler)
    : QObject(host), host_(host), theme_(&themeOr(theme)) {
  // The lambda uses tip_, which is not built yet. That holds because only moveTip() drives this
  // animation, and it is first called by place() at the end of the constructor.
  connect(&tipMove_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { tip_->slide()->setRestGeometry(value.toRect()); });
  tip_ = new KVTransientTip(updater, theme, scheduler, host);
  toast_ = new KVUpdateReadyToast(updater, theme, host);
  host->installEventFilter(this);
  connect(&updater, &KVUpdaterService::changed, this, &UpdateCornerStack::place);
  place();
}

void UpdateCornerStack::place() {
  // The cards' edges, not their shadows' room, keep the distances.
  const QSize toastSize = toast_->sizeHint();
  const QMargins toastRoom = ui::shadowMargins(ui::overlayShadow());
  const int right = host_->width() - kEdge;
  int bottom = host_->height() - kEdge;
  // QRect's second corner is inclusive, hence the - 1. With right at 980 and a card 344 wide, the
  // corners are 636 and 979, which is 344 pixels again.
  QRect toastCard(QPoint(right - (toastSize.width() - toastRoom.left() - toastRoom.right()),
                         bottom - (toastSize.height() - toastRoom.top() - toastRoom.bottom())),
                  QPoint(right - 1, bottom - 1));
  toast_->slide()->setRestGeometry(toastCard.marginsAdded(toastRoom));
  const bool toastShown = toast_->slide()->shown();
  // The tip's lower edge moves up only while the toast is shown; otherwise the tip takes the
  // corner itself.
  if (toastShown) bottom = toastCard.top() - kSpacing;
  const QSize tipSize = tip_->sizeHint();
  const QMargins tipRoom = ui::shadowMargins(ui::cardShadow());
  QRect tipCard(QPoint(right - (tipSize.width() - tipRoom.left() - tipRoom.right()),
                       bottom - (tipSize.height() - tipRoom.top() - tipRoom.bottom())),
                QPoint(right - 1, bottom - 1));
  // The toast coming or going moves the tip; anything else (a new size of the host or the tip) puts
  // it in place at once, unless it is already on its way.
  moveTip(tipCard.marginsAdded(tipRoom), toastShown != toastShown_);
  // Stored only after the comparison above, which needs the value from the previous placement to
  // tell that the toast came or went.
  toastShown_ = toastShown;
  // Both are raised at each placement, above whatever else the host holds, with the tip last and
  // so on top.
  toast_->raise();
  tip_->raise();
}

void UpdateCornerStack::moveTip(const QRect& rest, bool glide) {
  // Many updater changes leave the tip's place as it was; returning here lets a running move go on
  // undisturbed.
  if (rest == tipRest_) return;
  // A move under way is picked up from where the tip is now, so it must be read before the
  // animation is stopped and given new ends. Halfway from 700 to 560 the tip is near 630; a new
  // rest of 580 then starts from there, without a jump.
  const QRect from = tipMoving() ? tipMove_.currentValue().toRect() : tipRest_;
  tipRest_ = rest;
  const bool onScreen = tip_->isVisible() && host_->window()->isVisible() && !theme_->reduceMotion();
  // A tip that has never been placed has no valid start and jumps to its rest, as does one that is
  // off screen or under reduced motion. A plain change of size jumps too, unless a move is
  // running, which is then steered to the new rest.
  if (!onScreen || !from.isValid() || (!glide && !tipMoving())) {
    // A move left running would overwrite the rest set on the next line with its own values.
    tipMove_.stop();
    tip_->slide()->setRestGeometry(rest);
    return;
  }
  tipMove_.stop();
  ui::appSpringAnimation().applyTo(tipMove_);
  tipMove_.setStartValue(from);
  tipMove_.setEndValue(rest);
  tipMove_.start();
}

bool UpdateCornerStack::eventFilter(QObject* watched, QEvent* event) {
  // The host already has its new size when the filter sees the resize, so place() can read it. The
  // event is not consumed and still reaches the host.
  if (watched == host_ && event->type() == QEvent::Resize) place();
  return QObject::eventFilter(watched, event);
}

}  // namespace kelvane
