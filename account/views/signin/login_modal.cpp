/*
 * Shows the sign-in card centred over a host's area and ties the life of sign-in attempts to it.
 * The card is built on the first resize or show, as a global pane, as two panes side by side or as
 * tabs, and is rebuilt when the width crosses kWideFrom. Its height follows its content: layout
 * requests caught by the event filter lead to placeCard(). appear() and disappear() bracket the
 * time the modal is open, and a signed-in account, the close button or a click outside the card
 * all end in the close callback.
 */
#include "login_modal.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "account_session.h"
#include "atmosphere.h"
#include "global_login_pane.h"
#include "hover.h"
#include "l10n.h"
#include "login_form_fields.h"
#include "symbols.h"
#include "text.h"
#include "views_paint.h"
#include "wechat_login_pane.h"

namespace kelvane {

namespace {

using account_views::pair;

QString localized(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// Word wrap makes the label's height depend on its width, which is why placeCard() asks the card's
// layout for a height at a given width.
QLabel* plainLabel(const QString& value, const QFont& font, QWidget* parent) {
  auto* label = new QLabel(value, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter);
  return label;
}

void colourLabel(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

// A tab of the narrow layout: its title over a 2-high bar, both coloured while it is chosen.
class TabButton : public QAbstractButton {
 public:
  // A click toggles a checkable button before clicked is emitted, so clicking the chosen tab would
  // uncheck it; NarrowTabs::select() sets both tabs explicitly afterwards.
  TabButton(const QString& title, ui::ThemeWatcher* theme, QWidget* parent) : QAbstractButton(parent), theme_(theme) {
    setText(title);
    setAccessibleName(title);
    setCheckable(true);
    ui::hoverable(this, ui::KVHoverKind::clickable, 6, false);
  }
  QFont titleFont() const { return ui::uiFont(16, isChecked() ? QFont::DemiBold : QFont::Medium); }
  // The width is measured in the heavier font whether or not the tab is chosen, so choosing one
  // does not shift its neighbour. The height is the title, a gap of 8 and the bar of 2: a title
  // 19.2 high gives 20 + 10 = 30.
  QSize sizeHint() const override {
    return {qCeil(ui::textWidth(text(), ui::uiFont(16, QFont::DemiBold))) + 2,
            qCeil(QFontMetricsF(titleFont()).height()) + 8 + 2};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ui::ColorScheme scheme = theme_->scheme();
    QPainter p(this);
    const double titleWidth = ui::textWidth(text(), titleFont());
    const double titleHeight = QFontMetricsF(titleFont()).height();
    p.setPen(isChecked() ? pair(scheme, "#1B2532", "#EAF0F7") : pair(scheme, "#7C8AA0", "#7E8BA0"));
    p.setFont(titleFont());
    p.drawText(QRectF(0, 0, width(), titleHeight), Qt::AlignCenter, text());
    if (isChecked())
      p.fillRect(QRectF((width() - titleWidth) / 2, titleHeight + 8, titleWidth, 2),
                 pair(scheme, "#2767D6", "#44B4DC"));
  }

 private:
  ui::ThemeWatcher* theme_;
};

}  // namespace

// ---- KVVerticalDivider ----

KVVerticalDivider::KVVerticalDivider(ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  setFixedWidth(1);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
}

// The line covers the middle 62 percent of the height and fades at both ends. At a height of 300
// it is 186 long, from 57 to 243, and each fade takes 22 percent of that, about 41.
void KVVerticalDivider::paintEvent(QPaintEvent*) {
  const QColor line =
      theme_->scheme() == ui::ColorScheme::dark ? QColor::fromRgbF(0.94f, 0.94f, 0.94f, 0.1f) : QColor("#E9EEF5");
  QColor clear = line;
  // Same colour with no alpha, so the ends fade out without drifting towards another hue.
  clear.setAlpha(0);
  const double height = 0.62 * this->height();
  const QRectF strip(0, (this->height() - height) / 2, 1, height);
  QLinearGradient gradient(strip.topLeft(), strip.bottomLeft());
  gradient.setColorAt(0, clear);
  gradient.setColorAt(0.22, line);
  gradient.setColorAt(0.78, line);
  gradient.setColorAt(1, clear);
  QPainter p(this);
  p.fillRect(strip, gradient);
}

// ---- NarrowTabs ----

NarrowTabs::NarrowTabs(KVAccountSessionModel& session, Tab tab, ui::ThemeWatcher* theme, QWidget* parent)
    : QWidget(parent), session_(session), theme_(theme ? theme : &ui::ThemeWatcher::shared()), tab_(tab) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(32, 0, 32, 24);
  column->setSpacing(24);
  auto* tabs = new QHBoxLayout;
  tabs->setContentsMargins(0, 24, 0, 0);
  tabs->setSpacing(24);
  tabs->addStretch(1);
  wechatTab_ = new TabButton(localized("desktop.cnlogin.tabWechat"), theme_, this);
  phoneTab_ = new TabButton(localized("desktop.cnlogin.tabPhone"), theme_, this);
  tabs->addWidget(wechatTab_);
  tabs->addWidget(phoneTab_);
  tabs->addStretch(1);
  column->addLayout(tabs);
  connect(wechatTab_, &QAbstractButton::clicked, this, [this] { select(Tab::wechat); });
  connect(phoneTab_, &QAbstractButton::clicked, this, [this] { select(Tab::phone); });
  select(tab);
}

// Whatever was typed in the phone form is lost with the old pane, since the form is the only place
// that holds it; session state survives and is read again by the new pane.
void NarrowTabs::select(Tab tab) {
  // Choosing a tab, the chosen one included, makes its pane afresh.
  tab_ = tab;
  wechatTab_->setChecked(tab == Tab::wechat);
  phoneTab_->setChecked(tab == Tab::phone);
  delete pane_;
  if (tab == Tab::wechat)
    pane_ = new WechatLoginPane(session_, theme_, this);
  else
    pane_ = new KVLoginFormFields(session_, theme_, this);
  // The deleted pane has already left the layout by itself, so the new one takes its place below
  // the tabs.
  static_cast<QVBoxLayout*>(layout())->addWidget(pane_);
  // Needed because a child added to a parent that is already visible stays hidden until it is
  // shown.
  pane_->show();
  // The new pane may differ in height; this reports it upwards, so that the card gets a layout
  // request and is fitted again.
  updateGeometry();
}

// ---- LoginModal ----

LoginModal::Form LoginModal::builtForm() {
#if KELVANE_LOGIN_FORM_GLOBAL
  // The choice is made at compile time; a macro that is not defined counts as 0 in #if and selects
  // the cn form.
  return Form::global;
#else
  return Form::cn;
#endif
}

// Builds no card yet, because the layout depends on a width that is not known here. The session is
// held by reference and must outlive the modal, whose destructor may still call it.
LoginModal::LoginModal(KVAccountSessionModel& session, std::function<void()> close, ui::ThemeWatcher* theme,
                       QWidget* parent, Form form)
    : QWidget(parent),
      session_(session),
      close_fn_(std::move(close)),
      theme_(theme ? theme : &ui::ThemeWatcher::shared()),
      bodyForm_(form) {
  setObjectName(QStringLiteral("loginModal"));
  // Qt does not erase the area first, and paintEvent() draws only the card and its shadow, so what
  // lies behind the modal stays visible around them.
  setAttribute(Qt::WA_NoSystemBackground);
  connect(&session_, &KVAccountSessionModel::accountChanged, this, &LoginModal::followAccount);
  connect(theme_, &ui::ThemeWatcher::changed, this, [this] {
    recolour();
    update();
  });
}

// Ends the running attempts if the modal is destroyed while still open; after an earlier
// disappear() it does nothing.
LoginModal::~LoginModal() { disappear(); }

QSize LoginModal::sizeHint() const {
  // The modal takes the whole area its host offers.
  if (parentWidget()) return parentWidget()->size();
  return {kWideCard, 600};
}

// In the tabbed layout the pane changes with the chosen tab, so it is looked up each time, and the
// cast gives null while the other tab is chosen. phoneForm() works the same way.
WechatLoginPane* LoginModal::wechatPane() const {
  if (tabs_) return qobject_cast<WechatLoginPane*>(tabs_->pane());
  return wechat_;
}

GlobalLoginPane* LoginModal::globalPane() const { return global_; }

KVLoginFormFields* LoginModal::phoneForm() const {
  if (tabs_) return qobject_cast<KVLoginFormFields*>(tabs_->pane());
  return form_;
}

// Replaces the whole card, and with it all panes and whatever was typed in them. Pointers into the
// old card must not be used past the delete; title_ and foot_ are reset because the global form
// sets neither.
void LoginModal::build(bool wide) {
  wide_ = wide;
  built_ = true;
  delete card_;
  tabs_ = nullptr;
  card_ = new QWidget(this);
  card_->setObjectName(QStringLiteral("loginCard"));
  card_->setFixedWidth(wide ? kWideCard : kNarrowCard);
  auto* column = new QVBoxLayout(card_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  title_ = nullptr;
  foot_ = nullptr;
  if (bodyForm_ == Form::global) {
    // The pane alone, 40 below the card's top and 32 above its bottom, centred between two
    // stretches: a row gives the pane its own width when the card asks for its height, where an
    // aligned item of the column would be asked for the card's whole width and its wrapping texts
    // would count fewer lines than the pane shows.
    global_ = new GlobalLoginPane(session_, theme_, card_);
    column->addSpacing(40);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(global_);
    row->addStretch(1);
    column->addLayout(row);
    column->addSpacing(32);
    body_ = global_;
  } else {
    title_ = plainLabel(localized("desktop.cnlogin.title"), ui::uiFont(24, QFont::Bold), card_);
    title_->setContentsMargins(40, 0, 40, 0);
    column->addSpacing(40);
    column->addWidget(title_);
    if (wide) {
      body_ = new QWidget(card_);
      // 320 for the content plus the row's top margin of 32 and bottom margin of 24, so 376 at
      // least.
      body_->setMinimumHeight(320 + 32 + 24);
      auto* row = new QHBoxLayout(body_);
      row->setContentsMargins(32, 32, 32, 24);
      row->setSpacing(0);
      wechat_ = new WechatLoginPane(session_, theme_, body_);
      form_ = new KVLoginFormFields(session_, theme_, body_);
      row->addWidget(wechat_, 1, Qt::AlignVCenter);
      row->addWidget(new KVVerticalDivider(theme_, body_));
      row->addWidget(form_, 1, Qt::AlignVCenter);
    } else {
      tabs_ = new NarrowTabs(session_, NarrowTabs::Tab::wechat, theme_, card_);
      body_ = tabs_;
    }
    column->addWidget(body_);
    foot_ = plainLabel(localized("desktop.cnlogin.footAutoRegister"), ui::uiFont(13), card_);
    foot_->setContentsMargins(32, 0, 32, 0);
    column->addWidget(foot_);
    column->addSpacing(24);
  }
  recolour();
  close_ = new account_views::CloseButton(theme_, card_);
  connect(close_, &QAbstractButton::clicked, this, &LoginModal::requestClose);
  close_->move(card_->width() - 20 - close_->width(), 20);
  // Content that grows or shrinks (the captcha row, the message line) resizes the card.
  card_->installEventFilter(this);
  card_->show();
  placeCard();
}

void LoginModal::recolour() {
  // title_ and foot_ are made together, so testing the title covers both; in the global form there
  // is nothing to colour here.
  if (!card_ || !title_) return;
  const ui::ColorScheme scheme = theme_->scheme();
  colourLabel(title_, pair(scheme, "#1B2532", "#EAF0F7"));
  colourLabel(foot_, pair(scheme, "#7C8AA0", "#7E8BA0"));
}

QRect LoginModal::cardRect() const { return card_ ? card_->geometry() : QRect(); }

void LoginModal::placeCard() {
  if (!card_) return;
  const int width = card_->width();
  // The card is as high as its content, whatever the area.
  const int height =
      card_->layout()->hasHeightForWidth() ? card_->layout()->heightForWidth(width) : card_->sizeHint().height();
  const QPoint place((this->width() - width) / 2, (this->height() - height) / 2);
  // Stops when nothing changed. Setting the height can itself cause another layout request, and
  // this test ends that round.
  if (height == card_->height() && place == card_->pos()) return;
  card_->setFixedHeight(height);
  card_->move(place);
  close_->raise();
  update();
}

bool LoginModal::eventFilter(QObject* watched, QEvent* event) {
  // The card takes its new height before its layout runs, in the same turn, so that no frame shows
  // the content laid out in the old height.
  if (watched == card_ && event->type() == QEvent::LayoutRequest) placeCard();
  return QWidget::eventFilter(watched, event);
}

void LoginModal::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Rebuilding is limited to the first time and to crossing kWideFrom; other resizes only move the
  // card, so typed text survives them.
  const bool wide = width() >= kWideFrom;
  if (!built_ || wide != wide_)
    build(wide);
  else
    placeCard();
}

void LoginModal::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Covers the case where the modal is shown without a resize having built the card first.
  if (!built_) build(width() >= kWideFrom);
}

// Repeated calls do nothing until disappear() has run. open_ is set before the account test, so
// the later disappear() still does its part even when the modal asks to be closed at once.
void LoginModal::appear() {
  if (open_) return;
  open_ = true;
  // Someone is signed in already: nothing to do here.
  if (session_.account()) {
    requestClose();
    return;
  }
  if (bodyForm_ == Form::cn) session_.startWechatLogin();
}

void LoginModal::disappear() {
  if (!open_) return;
  open_ = false;
  endAttempts();
}

void LoginModal::endAttempts() {
  // The WeChat attempt first, then a browser sign-in still waiting.
  session_.cancelWechatLogin();
  session_.cancelOAuth();
}

// The session may change its account while the modal is not open; such changes are ignored.
void LoginModal::followAccount() {
  if (open_ && session_.account()) requestClose();
}

// Only asks: the callback decides what happens, and open_ stays true until disappear() is called
// or the modal is destroyed.
void LoginModal::requestClose() {
  if (close_fn_) close_fn_();
}

// Draws from back to front: shadow, gradient, clouds, outline. The clip keeps the gradient and
// clouds inside the rounded corners.
void LoginModal::paintEvent(QPaintEvent*) {
  if (!card_) return;
  const ui::ColorScheme scheme = theme_->scheme();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card(card_->geometry());
  ui::paintTokenShadow(p, card, 28, account_views::cardShadows(), scheme);
  QPainterPath shape;
  shape.addRoundedRect(card, 28, 28);
  p.save();
  p.setClipPath(shape);
  // The atmosphere as it stands when motion is reduced: the gradient and the clouds at rest.
  p.fillRect(card, ui::tokenLinearGradient(ui::atmosphereGradient(scheme)));
  // Cloud centres are worked out from the card's width and count from its corner, so the origin
  // moves there.
  p.translate(card.topLeft());
  for (const ui::KVBlob& blob : ui::atmosphereBlobs(scheme)) {
    const ui::BlobSprite sprite = ui::blobSprite(blob);
    if (sprite.image.isNull()) continue;
    p.drawImage(sprite.placed(ui::blobCenter(blob, card.width()), 1.0), sprite.image);
  }
  // Drops both the clip and the shift: the outline uses the modal's coordinates, and half of its
  // width falls outside the shape.
  p.restore();
  p.setPen(QPen(account_views::withAlpha(Qt::white, ui::pick(scheme, 0.7, 0.06)), 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);
}

void LoginModal::mousePressEvent(QMouseEvent* event) {
  // On the card a click that hits no control stays there; outside it is the dimmer's.
  outsidePressed_ = event->button() == Qt::LeftButton && !cardRect().contains(event->position().toPoint());
  event->accept();
}

// A click counts only if it both starts and ends outside the card and inside the modal, so a press
// on the card that is dragged out does not close it.
void LoginModal::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = outsidePressed_ && event->button() == Qt::LeftButton &&
                     !cardRect().contains(event->position().toPoint()) && rect().contains(event->position().toPoint());
  // Reset for every release, before the callback runs, so no press is carried over into the next
  // click.
  outsidePressed_ = false;
  event->accept();
  if (click) requestClose();
}

}  // namespace kelvane
