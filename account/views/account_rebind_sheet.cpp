/*
 * Runs the sheet that binds a phone number to the account or changes the present one. Progress
 * lives in the session model: the buttons call it to send a code or confirm, and its signals lead
 * back to refresh(), which recomputes texts, colours and enabled states from the session and the
 * two fields. The form and the success page share the sheet; followSucceeded() switches between
 * them and closes the sheet after a short delay. The wording depends on a mode fixed when the
 * sheet first appears, at which point the model's rebind state is reset too.
 */
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "account_parts.h"
#include "account_session.h"
#include "account_sheet_shell.h"
#include "account_sheets.h"
#include "danger_controls.h"
#include "hover.h"
#include "l10n.h"
#include "shadow.h"
#include "text.h"
#include "views_paint.h"

namespace kelvane {

using namespace account_views;

namespace {

constexpr Tone kMuted{"#7C8AA0", "#7E8BA0"};

// "+86" with the separator bar after it.
class PhonePrefix : public QWidget {
 public:
  PhonePrefix(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) {
    font_ = ui::uiFont(16, QFont::Medium);
    // The extra 12 holds the gap and the bar. A text 30.4 wide gives 31 + 12 = 43: the text has 0
    // to 31, and the bar fills the last column, at x = 42.
    setFixedWidth(qCeil(ui::textWidth(QStringLiteral("+86"), font_)) + 12);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const ui::ColorScheme scheme = theme_->scheme();
    p.setPen(kPrimaryText.in(scheme));
    p.setFont(font_);
    p.drawText(QRectF(0, 0, width() - 12, height()), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("+86"));
    const Tone bar{"#D2DAE6", "#F0F0F0", 1.0, 0.18};
    p.fillRect(QRectF(width() - 1 + 8 - 8, (height() - 22) / 2.0, 1, 22), bar.in(scheme));
  }

 private:
  ui::ThemeWatcher* theme_;
  QFont font_;
};

// The confirm button: brand gradient, white title, dimmed and without glow while it cannot act.
class ConfirmButton : public QAbstractButton {
 public:
  explicit ConfirmButton(ui::ThemeWatcher* theme, QWidget* parent) : QAbstractButton(parent), theme_(theme) {
    setFixedHeight(48);
    tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 12, false);
  }
  void setInactive(bool inactive) {
    // The enabled state, the hover kind and the opacity change together, so the look always
    // matches what a click does.
    inactive_ = inactive;
    setEnabled(!inactive);
    tracker_->setKind(inactive ? ui::KVHoverKind::locked : ui::KVHoverKind::clickable);
    update();
  }
  double drawnOpacity() const { return inactive_ ? 0.6 : 1.0; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(drawnOpacity());
    const QRectF box = QRectF(rect());
    QLinearGradient brand(box.topLeft(), box.bottomRight());
    brand.setColorAt(0, QColor("#4E9BF8"));
    brand.setColorAt(1, QColor("#26C0D2"));
    p.fillPath(roundedPath(box, 12), brand);
    p.setPen(Qt::white);
    p.setFont(ui::uiFont(16, QFont::DemiBold));
    p.drawText(box, Qt::AlignCenter, text());
  }

 private:
  ui::ThemeWatcher* theme_;
  ui::HoverTracker* tracker_ = nullptr;
  bool inactive_ = false;
};

// The theme must not be null here; the sheet passes its own, which has already fallen back to the
// shared watcher.
QLineEdit* plainEdit(const QString& placeholder, ui::ThemeWatcher* theme, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setFrame(false);
  edit->setPlaceholderText(placeholder);
  edit->setFont(ui::uiFont(16));
  edit->setAttribute(Qt::WA_MacShowFocusRect, false);
  auto recolour = [edit, theme] {
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Text, kPrimaryText.in(theme->scheme()));
    palette.setColor(QPalette::PlaceholderText, kTertiaryText.in(theme->scheme()));
    // A transparent base lets whatever lies behind the edit show through.
    palette.setColor(QPalette::Base, Qt::transparent);
    edit->setPalette(palette);
  };
  // The signal reports only later changes, so the first colours are set directly.
  recolour();
  // With the edit as context object the connection ends when the edit is deleted, so the captured
  // pointer is not used after that.
  QObject::connect(theme, &ui::ThemeWatcher::changed, edit, recolour);
  return edit;
}

}  // namespace

// Builds both pages once. Texts that depend on the mode or the session start empty and are filled
// by the refresh() at the end, which touches widgets of both pages and so has to come after they
// are created.
AccountRebindSheet::AccountRebindSheet(KVAccountSessionModel& session, std::function<void()> close,
                                       ui::ThemeWatcher* theme, std::function<bool()> developmentCodes, QWidget* parent)
    : QWidget(parent),
      session_(&session),
      close_(std::move(close)),
      theme_(theme ? theme : &ui::ThemeWatcher::shared()),
      developmentCodes_(std::move(developmentCodes)) {
  auto* pages = new QVBoxLayout(this);
  pages->setContentsMargins(0, 0, 0, 0);
  form_ = new QWidget(this);
  auto* column = new QVBoxLayout(form_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  title_ = new ToneLabel(QString(), 20, QFont::DemiBold, kPrimaryText, theme_, form_);
  column->addWidget(title_);
  current_ = new QWidget(form_);
  auto* currentRow = new QHBoxLayout(current_);
  currentRow->setContentsMargins(0, 0, 0, 0);
  currentRow->setSpacing(0);
  // The trailing blank separates the label from the number, as the row's spacing is 0; it is also
  // part of what currentText() returns.
  currentLabel_ = new ToneLabel(keyText("desktop.account.currentLabel") + QLatin1Char(' '), 13, QFont::Normal,
                                kSecondaryText, theme_, current_);
  currentMask_ = new ToneLabel(QString(), 13, QFont::Medium, kPrimaryText, theme_, current_);
  currentRow->addWidget(currentLabel_);
  currentRow->addWidget(currentMask_);
  currentRow->addStretch(1);
  column->addWidget(current_);
  phoneLabel_ = new ToneLabel(QString(), 13, QFont::Medium, kSecondaryText, theme_, form_);
  column->addWidget(phoneLabel_);

  auto* phoneRow = new QWidget;
  auto* phoneLayout = new QHBoxLayout(phoneRow);
  phoneLayout->setContentsMargins(0, 0, 0, 0);
  phoneLayout->setSpacing(12);
  phoneLayout->addWidget(new PhonePrefix(theme_, phoneRow));
  phone_ = plainEdit(QString(), theme_, phoneRow);
  phoneLayout->addWidget(phone_, 1);
  phoneFrame_ = new AcctField(phoneRow, theme_, form_);
  column->addWidget(phoneFrame_);

  column->addWidget(new ToneLabel(keyText("desktop.account.code"), 13, QFont::Medium, kSecondaryText, theme_, form_));
  auto* codeRow = new QWidget;
  auto* codeLayout = new QHBoxLayout(codeRow);
  codeLayout->setContentsMargins(0, 0, 0, 0);
  codeLayout->setSpacing(12);
  code_ = plainEdit(keyText("desktop.account.codePlaceholder"), theme_, codeRow);
  codeLayout->addWidget(code_, 1);
  codeButton_ = new TextButton(QString(), 14, QFont::Medium, kAccent, theme_, codeRow, 6);
  connect(codeButton_, &QAbstractButton::clicked, this, &AccountRebindSheet::sendCode);
  codeLayout->addWidget(codeButton_);
  codeFrame_ = new AcctField(codeRow, theme_, form_);
  column->addWidget(codeFrame_);

  error_ = new ToneLabel(QString(), 13, QFont::Normal, kDanger, theme_, form_);
  error_->setWordWrap(true);
  column->addWidget(error_);
  column->addSpacing(4 - 16 + 16);
  auto* confirm = new ConfirmButton(theme_, form_);
  // refresh() casts confirm_ back to ConfirmButton without a check, so no other kind of button may
  // be stored here.
  confirm_ = confirm;
  connect(confirm_, &QAbstractButton::clicked, this, &AccountRebindSheet::submit);
  column->addWidget(confirm_);
  pages->addWidget(form_);

  success_ = new QWidget(this);
  auto* done = new QVBoxLayout(success_);
  done->setContentsMargins(0, 24, 0, 24);
  done->setSpacing(16);
  check_ = new CheckPop(theme_, success_);
  done->addWidget(check_, 0, Qt::AlignHCenter);
  successText_ = new ToneLabel(QString(), 18, QFont::DemiBold, kPrimaryText, theme_, success_);
  successText_->setAlignment(Qt::AlignHCenter);
  done->addWidget(successText_);
  successMask_ = new ToneLabel(QString(), 13, QFont::Normal, kSecondaryText, theme_, success_, true);
  successMask_->setAlignment(Qt::AlignHCenter);
  done->addWidget(successMask_);
  pages->addWidget(success_);
  // A hidden widget takes no room in the layout, so the sheet starts with the form alone.
  success_->hide();

  // Return in either field does nothing; focus is shown by the frames.
  for (QLineEdit* edit : {phone_, code_}) {
    // eventFilter() takes a watched object that is not phone_ to be code_; a third field would
    // need its own case there.
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::textChanged, this, &AccountRebindSheet::refresh);
  }
  // The braced list compiles because the four signals share one signature; a signal with other
  // arguments needs a connect of its own.
  for (auto signal : {&KVAccountSessionModel::rebindCountdownChanged, &KVAccountSessionModel::accountBusyChanged,
                      &KVAccountSessionModel::accountMessageChanged, &KVAccountSessionModel::accountChanged})
    connect(&session, signal, this, &AccountRebindSheet::refresh);
  connect(&session, &KVAccountSessionModel::rebindDevCodeChanged, this, &AccountRebindSheet::followDevCode);
  connect(&session, &KVAccountSessionModel::rebindSucceededChanged, this, &AccountRebindSheet::followSucceeded);
  connect(theme_, &ui::ThemeWatcher::changed, this, &AccountRebindSheet::refresh);
  refresh();
}

AccountRebindSheet::~AccountRebindSheet() = default;

bool AccountRebindSheet::isBindMode() const {
  // Once latched, the answer holds for the life of the sheet, so the wording does not switch from
  // binding to changing if needsPhoneBinding() turns false when the number is bound. Before that
  // the session is asked directly, and no session counts as binding.
  if (latchedBindMode_) return *latchedBindMode_;
  return !session_ || session_->needsPhoneBinding();
}

// Tests for emptiness only, not for the form of the number or the code.
bool AccountRebindSheet::invalid() const { return phone_->text().isEmpty() || code_->text().isEmpty(); }

bool AccountRebindSheet::codeButtonDisabled() const {
  // A countdown of 1 still blocks the button; it is free again at 0, provided that a number is
  // entered and no request is running.
  return !session_ || session_->rebindCountdown() >= 1 || session_->accountBusy() || phone_->text().isEmpty();
}

QString AccountRebindSheet::codeButtonTitle() const {
  // The countdown goes before the busy state: with 42 left the title is the resend text with 42,
  // even while a request is running.
  if (session_ && session_->rebindCountdown() >= 1)
    return l10n::localizedString(QStringLiteral("desktop.account.resendIn"),
                                 {QString::number(session_->rebindCountdown())});
  if (session_ && session_->accountBusy()) return keyText("desktop.account.sending");
  return keyText("desktop.account.getCode");
}

QLabel* AccountRebindSheet::title() const { return title_; }
QWidget* AccountRebindSheet::currentLine() const { return current_; }
QString AccountRebindSheet::currentText() const { return currentLabel_->text() + currentMask_->text(); }
QLabel* AccountRebindSheet::phoneLabel() const { return phoneLabel_; }
QAbstractButton* AccountRebindSheet::codeButton() const { return codeButton_; }
QLabel* AccountRebindSheet::errorLine() const { return error_; }
// isVisibleTo() tells which page is switched on even when the sheet itself is not on screen, where
// isVisible() would be false.
bool AccountRebindSheet::showsSuccess() const { return success_->isVisibleTo(this); }
QLabel* AccountRebindSheet::successText() const { return successText_; }
QLabel* AccountRebindSheet::successMask() const { return successMask_; }

void AccountRebindSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events also arrive when a minimised window is restored; the flag keeps those from
  // resetting a change in progress.
  if (!appeared_) appear();
}

void AccountRebindSheet::appear() {
  appeared_ = true;
  if (!session_) return;
  // Latched before the reset, so that a refresh() triggered by the reset already uses the fixed
  // mode.
  latchedBindMode_ = session_->needsPhoneBinding();
  session_->resetRebind();
  refresh();
}

void AccountRebindSheet::hideEvent(QHideEvent* event) {
  // Leaving the screen stops the countdown and forgets the code and the message.
  if (appeared_ && session_ && !event->spontaneous()) session_->resetRebind();
  QWidget::hideEvent(event);
}

bool AccountRebindSheet::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Returning true stops the key before the edit sees it, so the edit neither emits
    // returnPressed nor passes the key on to a parent.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
  }
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
    const bool in = event->type() == QEvent::FocusIn;
    (watched == phone_ ? phoneFrame_ : codeFrame_)->setFocused(in);
  }
  // Focus events are only observed and still go on to the edit, which needs them for its cursor.
  return QWidget::eventFilter(watched, event);
}

// Runs on each edit of a field and on the session's signals. It must not set the text of phone_ or
// code_, because their textChanged signal would call it again.
void AccountRebindSheet::refresh() {
  const bool bind = isBindMode();
  title_->setText(keyText(bind ? "desktop.account.bindPhoneTitle" : "desktop.account.changePhoneTitle"));
  const std::optional<KVAccountEntitlement> profile = session_ ? session_->account() : std::nullopt;
  const QString mask = profile ? profile->phoneMask : QString();
  current_->setVisible(!bind);
  currentMask_->setText(mask);
  phoneLabel_->setText(keyText(bind ? "auth.form.phoneLabel" : "desktop.account.newPhone"));
  phone_->setPlaceholderText(keyText(bind ? "auth.form.phonePlaceholder" : "desktop.account.newPhonePlaceholder"));

  const bool counting = session_ && session_->rebindCountdown() >= 1;
  codeButton_->setText(codeButtonTitle());
  codeButton_->setMonospaced(counting);
  codeButton_->setEnabled(!codeButtonDisabled());
  codeButton_->setTone(codeButtonDisabled() ? kMuted : kAccent);
  codeButton_->updateGeometry();

  const std::optional<KVSessionMessage> message = session_ ? session_->accountMessage() : std::nullopt;
  // Only a failure goes to the error line; a message with ok set leaves it hidden.
  const bool failed = message && !message->ok;
  error_->setVisible(failed);
  error_->setText(failed ? message->text : QString());

  const bool busy = session_ && session_->accountBusy();
  confirm_->setText(busy ? keyText("desktop.account.submitting")
                         : keyText(bind ? "desktop.account.confirmBind" : "desktop.account.confirmChange"));
  // Being busy locks the button as well, so a second click cannot send the same confirmation again
  // while the first is running.
  static_cast<ConfirmButton*>(confirm_)->setInactive(invalid() || busy);

  // The success page is kept filled even while hidden, so switching to it needs no further work,
  // and a new masked number that arrives with accountChanged shows there too.
  successText_->setText(KVAccountSessionModel::rebindSuccessMessage(bind));
  successMask_->setText(mask);
}

void AccountRebindSheet::followDevCode() {
  // A missing developmentCodes_ callback counts as no, and an empty or missing code leaves the
  // field as it is. Filling the field emits textChanged, so refresh() runs and can unlock the
  // confirm button.
  if (!session_) return;
  const std::optional<QString>& code = session_->rebindDevCode();
  // From the real service an echoed code would let anyone bind any number: only a development or
  // test server's is used.
  if (code && !code->isEmpty() && developmentCodes_ && developmentCodes_()) code_->setText(*code);
}

void AccountRebindSheet::followSucceeded() {
  if (!session_) return;
  const bool succeeded = session_->rebindSucceeded();
  refresh();
  // Works in both directions: when the model no longer reports success, the form comes back.
  form_->setVisible(!succeeded);
  success_->setVisible(succeeded);
  showSheetClose(this, !succeeded);
  // The 700 ms leave time to see the success page. The timer is tied to the sheet, so nothing is
  // called if the sheet is deleted first. close_ is called without a check, so the constructor has
  // to be given a callable one.
  if (succeeded) QTimer::singleShot(700, this, [this] { close_(); });
}

void AccountRebindSheet::sendCode() {
  const QString phone = phone_->text();
  if (phone.isEmpty() || !session_) return;
  // The number is passed as typed, without the "+86" that is drawn in front of the field.
  session_->sendRebindCode(phone);
}

void AccountRebindSheet::submit() {
  const QString phone = phone_->text();
  const QString code = code_->text();
  // Checks the fields and the session only; the busy state is covered by refresh(), which disables
  // the button meanwhile.
  if (phone.isEmpty() || code.isEmpty() || !session_) return;
  session_->confirmRebind(phone, code);
}

}  // namespace kelvane
