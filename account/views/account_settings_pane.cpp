/*
 * Builds the account column once in the constructor and from then on refreshes it from the
 * session's signals. Account, busy and message changes go to followProfile, followBusy and
 * followMessage, and the constructor calls these three itself at its end so that a session already
 * loaded shows at once. User actions run the other way, into the session or out through the
 * optional Inputs callbacks. The nickname editor is a local mode switched by setEditing. A pending
 * devices request passes from followDevicesFocus over a short timer to scrollToDevices, and the
 * end of that scroll is counted and signalled.
 */
#include "account_settings_pane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "account_devices_section.h"
#include "account_menu.h"
#include "account_parts.h"
#include "account_session.h"
#include "hover.h"
#include "spring.h"
#include "symbols.h"
#include "text.h"
#include "views_paint.h"
#include "window_chrome.h"

namespace kelvane {

using namespace account_views;

namespace {

// The avatar with the camera badge that shows under the pointer (eased over 0.14 s).
class AvatarButton : public QAbstractButton {
 public:
  explicit AvatarButton(ui::ThemeWatcher* theme, QWidget* parent) : QAbstractButton(parent), theme_(theme) {
    setFixedSize(56, 56);
    const QString title = keyText("desktop.account.changeAvatar");
    setToolTip(title);
    setAccessibleName(title);
    fade_.setDuration(140);
    fade_.setEasingCurve(ui::easeOutCurve());
    connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      level_ = value.toDouble();
      update();
    });
    ui::hoverable(this, ui::KVHoverKind::clickable, 9999, false, [this](bool on) {
      hovering_ = on;
      fade_.stop();
      // The fade starts from the level shown now, not from 0 or 1, so a pointer that leaves midway
      // causes no jump: leaving at 0.6 runs from 0.6 down to 0.
      fade_.setStartValue(level_);
      fade_.setEndValue(on ? 1.0 : 0.0);
      fade_.start();
    });
  }
  bool hovering() const { return hovering_; }

 protected:
  // The avatar child paints itself; the badge goes over it in paintEvent of this overlay.
  void paintEvent(QPaintEvent*) override {}
  // Only the inscribed circle takes clicks, its radius 28 being half of 56. The point (2, 2) is
  // about 36.8 from the centre and so misses.
  bool hitButton(const QPoint& pos) const override { return roundedPath(QRectF(rect()), 28).contains(pos); }

 public:
  // Paints the badge; called by the overlay child above the avatar.
  void paintBadge(QPainter& p) const {
    if (level_ <= 0) return;
    // Set on the painter, so the dark disc and the camera fade together.
    p.setOpacity(level_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, qRound(0.42 * 255)));
    p.drawEllipse(QRectF(rect()));
    // Centres the 17-wide symbol: 28 - 8.5 = 19.5, so it spans 19.5 to 36.5 on both axes.
    ui::paintSymbol(p, QStringLiteral("camera.fill"), QRectF(56 / 2.0 - 8.5, 56 / 2.0 - 8.5, 17, 17), Qt::white);
  }
  double level() const { return level_; }

 private:
  ui::ThemeWatcher* theme_;
  bool hovering_ = false;
  double level_ = 0.0;
  QVariantAnimation fade_;
};

// A separate child is needed because children paint over their parent: a badge drawn in the
// button's own paintEvent would lie under the avatar. The fade state stays in the button, whose
// update() also repaints the children over it. Being a child of the button, the overlay does not
// outlive button_.
class BadgeOverlay : public QWidget {
 public:
  explicit BadgeOverlay(AvatarButton* button) : QWidget(button), button_(button) {
    // Presses and pointer movement land on the button as if the overlay were not there.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(button->rect());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    button_->paintBadge(p);
  }

 private:
  AvatarButton* button_;
};

// The result line on its capsule.
class Toast : public ToneLabel {
 public:
  Toast(ui::ThemeWatcher* theme, QWidget* parent)
      : ToneLabel(QString(), 13, QFont::Medium, kSuccessText, theme, parent), theme_(theme) {
    setContentsMargins(16, 8, 16, 8);
    setAlignment(Qt::AlignCenter);
  }
  // Hides QWidget::show() by name, so it is reached through a Toast pointer, which is why
  // followMessage casts. adjustSize gives only a first size; placeToast sets the final geometry
  // afterwards.
  void show(const QString& text, bool ok) {
    ok_ = ok;
    setText(text);
    setTone(ok ? kSuccessText : kDanger);
    adjustSize();
    setVisible(true);
    raise();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      // The inner block ends this painter before the label's paintEvent opens its own, since a
      // widget can have only one active painter at a time. The capsule comes first so that the
      // text lies on it.
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      p.fillPath(roundedPath(QRectF(rect()), height() / 2.0), (ok_ ? kSuccessTint : kDangerTint).in(theme_->scheme()));
    }
    ToneLabel::paintEvent(event);
  }

 private:
  ui::ThemeWatcher* theme_;
  bool ok_ = true;
};

// The danger row that opens the deletion sheet.
class DeleteRow : public QAbstractButton {
 public:
  explicit DeleteRow(ui::ThemeWatcher* theme, QWidget* parent) : QAbstractButton(parent), theme_(theme) {
    setText(keyText("desktop.account.deleteAccount"));
    setAccessibleName(text());
    setFixedHeight(16 + 20 + 16);
    ui::hoverable(this, ui::KVHoverKind::clickable, 14, false);
    connect(theme_, &ui::ThemeWatcher::changed, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::ColorScheme scheme = theme_->scheme();
    const QColor danger = kDanger.in(scheme);
    // Inset by half a pixel so that the 1-wide border covers whole pixels: the stroke centred on
    // 0.5 fills 0 to 1 and is not cut at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(withAlpha(danger, 0.3), 1));
    p.setBrush(kCardFill.in(scheme));
    p.drawPath(roundedPath(box, 14));
    const double mid = height() / 2.0;
    ui::paintSymbol(p, QStringLiteral("exclamationmark.triangle"), QRectF(16, mid - 7, 14, 14), danger);
    p.setPen(danger);
    p.setFont(ui::uiFont(14, QFont::Medium));
    // The text leaves 38 on the left for the margin, symbol and gap, and 34 on the right for the
    // chevron. In a row 400 wide it spans 38 to 366, and the chevron takes 374 to 384.
    p.drawText(QRectF(16 + 14 + 8, 0, width() - 16 - 14 - 8 - 16 - 18, height()), Qt::AlignVCenter | Qt::AlignLeft,
               text());
    ui::paintSymbol(p, QStringLiteral("chevron.right"), QRectF(width() - 16 - 10, mid - 5, 10, 10),
                    withAlpha(danger, 0.7));
  }

 private:
  ui::ThemeWatcher* theme_;
};

// A card of the tab: 16 left and right, 8 above and below.
ToneCard* paneCard(ui::ThemeWatcher* theme, QWidget* parent) {
  auto* card = new ToneCard(kCardFill, kCardBorder, 14, theme, parent);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(16, 8, 16, 8);
  column->setSpacing(0);
  return card;
}

// The green WeChat dot, 10 wide in an 18-wide box.
class WechatDot : public QWidget {
 public:
  explicit WechatDot(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#07C160"));
    p.drawEllipse(QRectF(4, 4, 10, 10));
  }
};

}  // namespace

// The session is kept by reference and must outlive the pane. A null theme falls back to the
// shared watcher, so the children below get theme_, not the parameter.
AccountSettingsPane::AccountSettingsPane(KVAccountSessionModel& session, Inputs inputs, ui::ThemeWatcher* theme,
                                         QWidget* parent)
    : QWidget(parent),
      session_(session),
      inputs_(std::move(inputs)),
      theme_(theme ? theme : &ui::ThemeWatcher::shared()) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  // The content takes the viewport's width, so with the horizontal bar off the column only scrolls
  // vertically.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll_);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(20);
  column->addWidget(
      new ToneLabel(keyText("desktop.settings.tabAccount"), 20, QFont::Bold, kPrimaryText, theme_, content));

  // Profile card.
  auto* profile = paneCard(theme_, content);
  auto* profileRow = new QHBoxLayout;
  profileRow->setSpacing(12);
  auto* avatarButton = new AvatarButton(theme_, profile);
  // Stored as its base type because AvatarButton is private to this .cpp; followProfile casts it
  // back, so nothing else may be assigned here.
  avatarButton_ = avatarButton;
  connect(avatarButton_, &QAbstractButton::clicked, this, [this] {
    // Each callback in Inputs may be empty, and calling an empty std::function throws, hence the
    // test before each use.
    if (inputs_.openSheet) inputs_.openSheet(AccountPaneSheet::avatar);
  });
  profileRow->addWidget(avatarButton_, 0, Qt::AlignVCenter);
  auto* names = new QVBoxLayout;
  names->setSpacing(4);
  nameLine_ = new QWidget(profile);
  auto* nameRow = new QHBoxLayout(nameLine_);
  nameRow->setContentsMargins(0, 0, 0, 0);
  nameRow->setSpacing(8);
  name_ = new ToneLabel(QString(), 16, QFont::DemiBold, kPrimaryText, theme_, nameLine_);
  nameRow->addWidget(name_);
  // A class local to a function cannot carry Q_OBJECT; this one needs none, as it only overrides
  // painting and uses the clicked signal it inherits.
  class PencilButton : public QAbstractButton {
   public:
    PencilButton(ui::ThemeWatcher* theme, QWidget* parent) : QAbstractButton(parent), theme_(theme) {
      setFixedSize(18, 18);
      setToolTip(keyText("desktop.account.editNickname"));
      setAccessibleName(toolTip());
      ui::hoverable(this, ui::KVHoverKind::clickable, 4, false);
    }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      ui::paintSymbol(p, QStringLiteral("pencil"), QRectF(3, 3, 12, 12), kAccent.in(theme_->scheme()));
    }

   private:
    ui::ThemeWatcher* theme_;
  };
  edit_ = new PencilButton(theme_, nameLine_);
  connect(edit_, &QAbstractButton::clicked, this, &AccountSettingsPane::openEditor);
  nameRow->addWidget(edit_);
  nameRow->addStretch(1);
  names->addWidget(nameLine_);

  // Shares the column with nameLine_, and exactly one of the two is meant to show. It starts
  // hidden to match editing_ being false; later switches belong in setEditing.
  editorLine_ = new QWidget(profile);
  auto* editorRow = new QHBoxLayout(editorLine_);
  editorRow->setContentsMargins(0, 0, 0, 0);
  editorRow->setSpacing(8);
  field_ = new QLineEdit(editorLine_);
  field_->setPlaceholderText(keyText("desktop.account.nicknamePlaceholder"));
  field_->setFont(ui::uiFont(14));
  field_->setMaximumWidth(200);
  // Return and the save button share one slot, so the checks in saveNickname hold for both.
  connect(field_, &QLineEdit::returnPressed, this, &AccountSettingsPane::saveNickname);
  editorRow->addWidget(field_, 1);
  save_ = new TextButton(keyText("desktop.account.save"), 13, QFont::DemiBold, kAccent, theme_, editorLine_);
  connect(save_, &QAbstractButton::clicked, this, &AccountSettingsPane::saveNickname);
  editorRow->addWidget(save_);
  cancel_ = new TextButton(keyText("desktop.account.cancel"), 13, QFont::Normal, kSecondaryText, theme_, editorLine_);
  connect(cancel_, &QAbstractButton::clicked, this, &AccountSettingsPane::cancelEditor);
  editorRow->addWidget(cancel_);
  spinner_ = new SmallSpinner(kSecondaryText, theme_, editorLine_);
  editorRow->addWidget(spinner_);
  editorRow->addStretch(1);
  names->addWidget(editorLine_);
  editorLine_->hide();

  mask_ = new ToneLabel(QString(), 13, QFont::Normal, kSecondaryText, theme_, profile, true);
  names->addWidget(mask_);
  profileRow->addLayout(names, 1);
  // QLayout has no addLayout, so the cast relies on paneCard giving each card a QVBoxLayout.
  // Changing the layout type there breaks this line.
  static_cast<QVBoxLayout*>(profile->layout())->addLayout(profileRow);
  // Replaces the 8 above and below from paneCard, as this card has no fixed-height rows to bring
  // their own air.
  profile->layout()->setContentsMargins(16, 16, 16, 16);
  column->addWidget(profile);

  // Identifiers card.
  auto* identifiers = paneCard(theme_, content);
  auto* phoneRow = new QWidget(identifiers);
  phoneRow->setFixedHeight(44);
  auto* phoneLayout = new QHBoxLayout(phoneRow);
  phoneLayout->setContentsMargins(0, 0, 0, 0);
  phoneLayout->setSpacing(8);
  phoneLayout->addWidget(
      new ToneLabel(keyText("desktop.account.identifierPhone"), 13, QFont::Medium, kSecondaryText, theme_, phoneRow));
  phoneLayout->addStretch(1);
  phoneValue_ = new ToneLabel(QString(), 14, QFont::Normal, kPrimaryText, theme_, phoneRow);
  phoneLayout->addWidget(phoneValue_);
  phone_ = new TextButton(QString(), 13, QFont::Medium, kAccent, theme_, phoneRow);
  connect(phone_, &QAbstractButton::clicked, this, [this] {
    // A fresh phone sheet: no countdown, code or message left from before.
    session_.resetRebind();
    if (inputs_.openSheet) inputs_.openSheet(AccountPaneSheet::rebind);
  });
  phoneLayout->addWidget(phone_);
  identifiers->layout()->addWidget(phoneRow);
  class Hairline : public QWidget {
   public:
    Hairline(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) { setFixedHeight(1); }

   protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kCardBorder.in(theme_->scheme())); }

   private:
    ui::ThemeWatcher* theme_;
  };
  // The card's column has no spacing, so the line touches both rows: 44 + 1 + 40 = 85 high, plus 8
  // above and below.
  identifiers->layout()->addWidget(new Hairline(theme_, identifiers));
  auto* wechatRow = new QWidget(identifiers);
  wechatRow->setFixedHeight(40);
  auto* wechatLayout = new QHBoxLayout(wechatRow);
  wechatLayout->setContentsMargins(0, 0, 0, 0);
  wechatLayout->setSpacing(8);
  wechatLayout->addWidget(new WechatDot(wechatRow));
  wechatLayout->addWidget(
      new ToneLabel(keyText("desktop.account.wechat"), 14, QFont::Normal, kPrimaryText, theme_, wechatRow));
  wechatLayout->addStretch(1);
  wechatStatus_ = new ToneLabel(QString(), 13, QFont::Medium, kSecondaryText, theme_, wechatRow);
  wechatLayout->addWidget(wechatStatus_);
  // This text is set once here; followProfile changes only the status beside it, so the note stays
  // in both states.
  wechatNote_ =
      new ToneLabel(keyText("desktop.account.bindingSoon"), 12, QFont::Normal, kTertiaryText, theme_, wechatRow);
  wechatLayout->addWidget(wechatNote_);
  identifiers->layout()->addWidget(wechatRow);
  column->addWidget(identifiers);

  devices_ = new AccountDevicesSection(session_, inputs_.relativeTime, theme_, content);
  column->addWidget(devices_);

  delete_ = new DeleteRow(theme_, content);
  connect(delete_, &QAbstractButton::clicked, this, [this] {
    if (inputs_.openSheet) inputs_.openSheet(AccountPaneSheet::deleteAccount);
  });
  column->addWidget(delete_);
  // Takes the spare height of a tall window, so the cards keep their own heights at the top.
  column->addStretch(1);
  // Called once the content has its layout, as QScrollArea requires; the scroll area owns the
  // content from here on.
  scroll_->setWidget(content);
  ui::makeScrollAreaTransparent(scroll_);
  content->setAutoFillBackground(false);

  // A child of the pane, not of the content, so it stays put while the column scrolls. No layout
  // holds it: placeToast positions it by hand.
  toast_ = new Toast(theme_, this);
  toast_->hide();

  scrollAnimation_.setEasingCurve(QEasingCurve::Linear);
  ui::appSpringAnimation().applyTo(scrollAnimation_);
  // The bar takes whole numbers, and setValue clamps to its range, so a value past either end just
  // stops there.
  connect(&scrollAnimation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { scroll_->verticalScrollBar()->setValue(qRound(value.toDouble())); });
  // Qt does not emit finished for a run stopped midway, so a scroll cut short by a newer request
  // is not counted and sends no signal.
  connect(&scrollAnimation_, &QVariantAnimation::finished, this, [this] {
    ++devicesScrolls_;
    emit devicesScrolled();
  });

  connect(&session_, &KVAccountSessionModel::accountChanged, this, &AccountSettingsPane::followProfile);
  connect(&session_, &KVAccountSessionModel::accountBusyChanged, this, &AccountSettingsPane::followBusy);
  connect(&session_, &KVAccountSessionModel::accountMessageChanged, this, &AccountSettingsPane::followMessage);
  // The pane may not have its final size yet. A toast placed by these calls is placed again in
  // resizeEvent.
  followProfile();
  followBusy();
  followMessage();
}

QString AccountSettingsPane::displayName() const { return accountMenuName(session_.account()); }
QString AccountSettingsPane::nameText() const { return name_->text(); }
QLabel* AccountSettingsPane::maskLabel() const { return mask_; }
QString AccountSettingsPane::phoneValue() const { return phoneValue_->text(); }
QAbstractButton* AccountSettingsPane::phoneButton() const { return phone_; }
QLabel* AccountSettingsPane::wechatStatus() const { return wechatStatus_; }
QLabel* AccountSettingsPane::wechatNote() const { return wechatNote_; }
QLabel* AccountSettingsPane::toast() const { return toast_; }
// isVisibleTo looks at the spinner's own state below the editor line, so it works before the
// window is shown. It says nothing of the line itself, and followBusy shows the spinner even with
// the editor closed, hence the check of editing_.
bool AccountSettingsPane::showsBusySpinner() const { return editing_ && spinner_->isVisibleTo(editorLine_); }

void AccountSettingsPane::followProfile() {
  const std::optional<KVAccountEntitlement>& profile = session_.account();
  const QString name = displayName();
  // Only the label gets the single-line form; the avatar's initial below is taken from the name as
  // displayName returns it.
  name_->setText(ui::singleLine(name));
  // A missing account and an account with an empty mask end alike: the line under the name is
  // hidden and the phone row shows a dash.
  const QString mask = profile ? profile->phoneMask : QString();
  mask_->setText(mask);
  mask_->setVisible(!mask.isEmpty());
  phoneValue_->setText(mask.isEmpty() ? QStringLiteral("\u2014") : mask);
  // The wording follows needsPhoneBinding, not the mask. The click opens the same rebind sheet
  // either way.
  phone_->setText(keyText(session_.needsPhoneBinding() ? "desktop.account.bindPhone" : "desktop.account.changePhone"));
  phone_->setAccessibleName(phone_->text());
  phone_->updateGeometry();
  // A missing account or an unset wechatBound counts as not bound.
  const bool bound = profile && profile->wechatBound.value_or(false);
  wechatStatus_->setText(keyText(bound ? "desktop.account.bound" : "desktop.account.notBound"));
  wechatStatus_->setTone(bound ? kSuccessText : kSecondaryText);

  // The avatar is made anew when its initial or its picture changes.
  const QString initial = Avatar::initialOf(name);
  const std::optional<QUrl> picture = profile ? profile->avatarURL() : std::nullopt;
  if (avatar_ && avatar_->initial() == initial && shownPicture_ == picture) return;
  shownPicture_ = picture;
  delete avatar_;
  // Siblings stack in the order they are created, so the new avatar would cover an older badge.
  // The overlay therefore has to be made after it.
  avatar_ = new Avatar(initial, 56, avatarButton_);
  avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
  avatar_->setGeometry(avatarButton_->rect());
  // A child added to a parent already on screen stays hidden until it is shown explicitly.
  avatar_->show();
  avatar_->loadPicture(picture, inputs_.pictureLoader);
  for (QObject* child : avatarButton_->children())
    if (auto* overlay = dynamic_cast<BadgeOverlay*>(child)) delete overlay;
  (new BadgeOverlay(static_cast<AvatarButton*>(avatarButton_)))->show();
}

// Follows the session's busy state whatever started the work, so the editor is also locked while
// something other than a nickname save runs.
void AccountSettingsPane::followBusy() {
  const bool busy = session_.accountBusy();
  field_->setEnabled(!busy);
  save_->setEnabled(!busy);
  cancel_->setEnabled(!busy);
  spinner_->setVisible(busy);
}

void AccountSettingsPane::followMessage() {
  auto* toast = static_cast<Toast*>(toast_);
  if (const std::optional<KVSessionMessage>& message = session_.accountMessage()) {
    toast->show(message->text, message->ok);
    // Comes after the text is set, because the place depends on the size hint: a longer message
    // must be centred afresh.
    placeToast();
  } else {
    toast->hide();
  }
}

void AccountSettingsPane::placeToast() {
  // Leaves 16 at each side and caps the height at 200; max keeps the bound from going negative in
  // a pane narrower than 32. With a 600 by 500 pane and a 240 by 34 hint, the toast sits at x =
  // (600 - 240) / 2 = 180 and y = 500 - 16 - 34 = 450.
  const QSize size = toast_->sizeHint().boundedTo(QSize(std::max(0, width() - 32), 200));
  toast_->setGeometry((width() - size.width()) / 2, height() - 16 - size.height(), size.width(), size.height());
}

void AccountSettingsPane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeToast();
}

void AccountSettingsPane::setEditing(bool editing) {
  editing_ = editing;
  nameLine_->setVisible(!editing);
  editorLine_->setVisible(editing);
  // Brings the controls and spinner in line with the session as the row changes, so an editor
  // opened during other work starts locked.
  followBusy();
}

void AccountSettingsPane::openEditor() {
  const std::optional<KVAccountEntitlement>& profile = session_.account();
  // Prefills the stored nickname, not displayName(), so a fallback name is not offered as if the
  // user had chosen it. Without a nickname the field is empty and shows its placeholder.
  field_->setText(profile ? profile->nickname.value_or(QString()) : QString());
  setEditing(true);
  field_->setFocus();
  session_.clearAccountMessage();
}

void AccountSettingsPane::saveNickname() {
  // Drops a second save while one is running, and a save without an open editor.
  if (!editing_ || session_.accountBusy()) return;
  QPointer<AccountSettingsPane> self(this);
  QPointer<KVAccountSessionModel> session(&session_);
  // The save runs to its end even when the pane goes; only a pane still there closes its editor.
  [](QPointer<AccountSettingsPane> pane, QPointer<KVAccountSessionModel> owner, QString draft) -> QCoro::Task<> {
    if (!owner) co_return;
    const bool saved = co_await owner->updateNickname(draft);
    // The pane is tested only after the wait, since it may have gone meanwhile. A failed save
    // leaves the editor open with the draft in it.
    if (saved && pane) pane->setEditing(false);
  }(self, session, field_->text());
}

// The draft is dropped, as openEditor refills the field from the account. followBusy disables this
// button during a save, so it does not interrupt one.
void AccountSettingsPane::cancelEditor() {
  setEditing(false);
  session_.clearAccountMessage();
}

void AccountSettingsPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, such as a restored window; only a show
  // made by the application counts as the pane appearing.
  if (!event->spontaneous()) followDevicesFocus();
}

void AccountSettingsPane::followDevicesFocus() {
  if (!inputs_.pendingDevicesFocus || !inputs_.pendingDevicesFocus()) return;
  // Cleared before the timer starts, so another call within the 150 ms finds no request and does
  // not queue a second scroll.
  if (inputs_.consumeDevicesFocus) inputs_.consumeDevicesFocus();
  // The target is worked out when the timer fires, from the layout of that moment. With the pane
  // as context, the call is dropped if the pane goes first.
  QTimer::singleShot(150, this, &AccountSettingsPane::scrollToDevices);
}

void AccountSettingsPane::scrollToDevices() {
  QScrollBar* bar = scroll_->verticalScrollBar();
  // Measured in the content's coordinates, so the current scroll offset does not matter. The bar
  // limits the target: a section at y = 420 with a maximum of 300 gives 300, and it then stops
  // short of the viewport's top.
  const int target = std::clamp(devices_->mapTo(scroll_->widget(), QPoint(0, 0)).y(), bar->minimum(), bar->maximum());
  scrollAnimation_.stop();
  // Starts where the column stands now, so a repeated request carries on without a jump. Both ends
  // are doubles because QVariantAnimation interpolates between values of one type.
  scrollAnimation_.setStartValue(double(bar->value()));
  scrollAnimation_.setEndValue(double(target));
  scrollAnimation_.start();
}

}  // namespace kelvane
