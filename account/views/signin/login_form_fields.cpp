/*
 * Builds the phone sign-in form from small self-painted buttons and frosted fields, and keeps them
 * in step with the account session. Control runs in a circle: clicks call the session, the
 * session's change signals come back to the follow methods and refresh(), and these push titles,
 * visibility and colours into the widgets. Typed text lives in the line edits alone, so each edit
 * also triggers refresh(), which works out again which buttons are usable. The constructor makes
 * the widgets first, then connects them, then runs the update methods once so that the form starts
 * from the session's present state.
 */
#include "login_form_fields.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "account_session.h"
#include "api_transport.h"
#include "capped_image.h"
#include "frosted_field.h"
#include "hover.h"
#include "l10n.h"
#include "shadow.h"
#include "symbols.h"
#include "text.h"
#include "tokens.h"
#include "views_paint.h"

namespace kelvane {

namespace {

using account_views::pair;
using account_views::withAlpha;

QString localized(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

QColor textColour(ui::ColorScheme scheme) { return pair(scheme, "#1B2532", "#EAF0F7"); }
QColor mutedColour(ui::ColorScheme scheme) { return pair(scheme, "#7C8AA0", "#7E8BA0"); }

// Resolved once, on the first call, and then shared by all forms; the returned reference stays
// valid because the list is a function static.
const ui::KVShadowList& submitShadow() {
  static const ui::KVShadowList list = ui::resolveShadows({{ui::KVColorValue::hexOpacity("#2767D6", 0.28), 18, 0, 6}});
  return list;
}

// A plain text field: no frame, no fill, 16 px in the text colour.
QLineEdit* plainEdit(const char* placeholder, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setFrame(false);
  edit->setPlaceholderText(localized(placeholder));
  edit->setFont(ui::uiFont(16));
  // The native macOS focus ring is turned off because eventFilter() shows focus on the surrounding
  // frosted field instead.
  edit->setAttribute(Qt::WA_MacShowFocusRect, false);
  // The sheet names no text colour on purpose: colourEdit() supplies the colours through the
  // palette, and a colour set here would override it.
  edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
  return edit;
}

// Starts from the edit's own palette so that only the text and placeholder roles change. It has to
// run again at each theme change, since the palette holds fixed colours.
void colourEdit(QLineEdit* edit, ui::ColorScheme scheme) {
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Text, textColour(scheme));
  palette.setColor(QPalette::PlaceholderText, withAlpha(mutedColour(scheme), 0.8));
  edit->setPalette(palette);
}

// "+86" and a chevron, with a short divider on the trailing edge. Not interactive.
class PhonePrefix : public QWidget {
 public:
  PhonePrefix(ui::ThemeWatcher* theme, QWidget* parent) : QWidget(parent), theme_(theme) {
    // Mouse events pass through to the field beneath, so the prefix never takes a click itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The width adds up what paintEvent() draws: the text, a gap of 3, the chevron of 9, a gap of
    // 12 and the divider of 1. A text 28.4 wide gives 29 + 25 = 54, with the chevron starting at
    // 31.4 and the divider at 53. Change these numbers together with the drawing.
    setFixedSize(qCeil(ui::textWidth(prefix(), font16())) + 3 + 9 + 12 + 1, 24);
  }

 protected:
  static QString prefix() { return QStringLiteral("+86"); }
  static QFont font16() { return ui::uiFont(16, QFont::Medium); }
  void paintEvent(QPaintEvent*) override {
    const ui::ColorScheme scheme = theme_->scheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = ui::textWidth(prefix(), font16());
    p.setPen(textColour(scheme));
    p.setFont(font16());
    p.drawText(QRectF(0, 0, w + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, prefix());
    ui::paintSymbol(p, QStringLiteral("chevron.down"), QRectF(w + 3, (height() - 9) / 2.0, 9, 9), mutedColour(scheme));
    const QColor divider =
        scheme == ui::ColorScheme::dark ? QColor::fromRgbF(0.94f, 0.94f, 0.94f, 0.18f) : QColor("#D2DAE6");
    p.fillRect(QRectF(width() - 1, (height() - 22) / 2.0, 1, 22), divider);
  }

 private:
  ui::ThemeWatcher* theme_;
};

// The captcha picture, fitted to a height of 40 and rounded by 6; a click asks for a new one.
class CaptchaButton : public QAbstractButton {
 public:
  explicit CaptchaButton(QWidget* parent) : QAbstractButton(parent) {
    setToolTip(localized("desktop.cnlogin.captchaRefreshHelp"));
    setAccessibleName(toolTip());
    ui::hoverable(this, ui::KVHoverKind::clickable, 6, false);
  }
  // Takes a null picture too, which leaves the old size in place; followCaptcha() hides the button
  // in that case.
  void setPicture(const QImage& picture) {
    picture_ = picture;
    // A null image has size 0 x 0, and scaled() answers an empty size with the whole target, which
    // would make the button a million wide.
    if (!picture_.isNull()) {
      // The huge width bound leaves the height of 40 as the only real limit. A picture of 160 x 50
      // becomes 128 x 40, and a smaller one is enlarged the same way.
      const QSizeF fitted = QSizeF(picture_.size()).scaled(QSizeF(1e6, 40), Qt::KeepAspectRatio);
      setFixedSize(qCeil(fitted.width()), 40);
    }
    update();
  }
  const QImage& picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 6, 6);
    p.setClipPath(clip);
    p.drawImage(QRectF(rect()), picture_);
  }

 private:
  QImage picture_;
};

// The SMS button: its title at its natural size, monospaced while a countdown runs, muted while
// it takes no clicks.
class SmsButton : public QAbstractButton {
 public:
  SmsButton(ui::ThemeWatcher* theme, QWidget* parent) : QAbstractButton(parent), theme_(theme) {
    tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 6, false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  // The order matters: sizeHint() measures the stored text in titleFont(), which depends on
  // monospaced_, so both must be set before the fixed size is taken from them. With digits of one
  // width, a countdown going from 59 to 58 leaves the button as wide as it was.
  void setState(const QString& title, bool monospaced, bool disabled) {
    setText(title);
    setAccessibleName(title);
    monospaced_ = monospaced;
    setFont(titleFont());
    setEnabled(!disabled);
    tracker_->setKind(disabled ? ui::KVHoverKind::locked : ui::KVHoverKind::clickable);
    setFixedSize(sizeHint());
    update();
  }
  bool monospaced() const { return monospaced_; }
  QFont titleFont() const { return ui::uiFont(14, QFont::Medium, monospaced_); }
  // Measured with the same font that paintEvent() uses, so the title fits; the 2 extra pixels are
  // slack around the centred text.
  QSize sizeHint() const override { return {qCeil(ui::textWidth(text(), titleFont())) + 2, 32}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ui::ColorScheme scheme = theme_->scheme();
    QPainter p(this);
    p.setPen(isEnabled() ? pair(scheme, "#2767D6", "#44B4DC") : mutedColour(scheme));
    p.setFont(titleFont());
    p.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  ui::ThemeWatcher* theme_;
  ui::HoverTracker* tracker_;
  bool monospaced_ = false;
};

// The submit button: white text on the brand gradient, 56 high; faint while it would do nothing.
// Its shadow is drawn by the form, under it.
class SubmitButton : public QAbstractButton {
 public:
  explicit SubmitButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedHeight(56);
    tracker_ = ui::hoverable(this, ui::KVHoverKind::clickable, 12, false);
  }
  // Inactive and busy are separate states. Only busy disables the button; with a field still empty
  // it looks faint and locked but can be clicked, and KVLoginFormFields::submit() then drops the
  // click.
  void setState(const QString& title, bool inactive, bool busy) {
    setText(title);
    setAccessibleName(title);
    inactive_ = inactive;
    setEnabled(!busy);
    tracker_->setKind(inactive ? ui::KVHoverKind::locked : ui::KVHoverKind::clickable);
    update();
  }
  bool inactive() const { return inactive_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The opacity applies to everything drawn after it, so the gradient and the title fade
    // together.
    p.setOpacity(inactive_ ? 0.7 : 1.0);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    QLinearGradient gradient = ui::brandGradient();
    // Gradient coordinates become fractions of the filled shape, from 0 to 1, so the same gradient
    // spans the button at whatever width the layout gives it.
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    p.fillPath(shape, gradient);
    p.setPen(Qt::white);
    p.setFont(ui::uiFont(16, QFont::DemiBold));
    p.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  ui::HoverTracker* tracker_;
  bool inactive_ = true;
};

// A link of the agreement line: its title in the link colour, the pointing hand over it.
class LinkButton : public QAbstractButton {
 public:
  LinkButton(const QString& title, ui::ThemeWatcher* theme, QWidget* parent) : QAbstractButton(parent), theme_(theme) {
    setText(title);
    setAccessibleName(title);
    // The size is fixed from the title at construction, so a title set later would not widen the
    // link.
    setFixedSize(qCeil(ui::textWidth(title, ui::uiFont(13))) + 2, 20);
    ui::hoverable(this, ui::KVHoverKind::clickable, 4, false);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(pair(theme_->scheme(), "#5B6B82", "#A6B2C4"));
    p.setFont(ui::uiFont(13));
    p.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  ui::ThemeWatcher* theme_;
};

// The label gets no colour here; the form's recolour step sets it, at the start and at each theme
// change. Plain text format keeps a translation from being read as markup.
QLabel* mutedLabel(const char* key, QWidget* parent) {
  auto* label = new QLabel(localized(key), parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(ui::uiFont(13));
  return label;
}

}  // namespace

// Works in stages, each returning a null image on failure: find the comma, check the length,
// decode strictly, then hand the bytes to the capped decoder. What stands before the comma is not
// looked at, so the declared media type has no influence.
QImage captchaPicture(const QString& imageDataURL) {
  const qsizetype comma = imageDataURL.indexOf(QLatin1Char(','));
  if (comma < 0) return {};
  // Standard Base64: its alphabet only, padded to whole groups of four.
  const QByteArray payload = imageDataURL.mid(comma + 1).toLatin1();
  // Checked apart from the decoding, so that a payload of 5 characters is refused before the
  // decoder sees it.
  if (payload.size() % 4 != 0) return {};
  const QByteArray::FromBase64Result decoded =
      QByteArray::fromBase64Encoding(payload, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  // A comma with nothing after it passes the length check, as 0 is a multiple of 4, and decodes to
  // no bytes; it is stopped here.
  if (!decoded || decoded.decoded.isEmpty()) return {};
  return decodeImageDataCapped(decoded.decoded);
}

// The path is appended to the base address as text, not resolved against it, so it has to bring
// its own leading slash, as \"/legal/terms\" does. The finished address is what gets checked, not
// its two parts.
std::optional<QUrl> webPageURL(const QString& path) {
  const QUrl url(QStringLiteral(KELVANE_WEB_BASE_URL) + path, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;
  return url;
}

// Compares the two addresses at each call and caches nothing, so followDevCode() goes by the
// address in force when a code arrives.
bool developmentCodesAllowed() { return apiBaseURL() != builtInApiBaseURL(); }

// The session is held by reference and must outlive the form. A null theme falls back to the
// shared watcher and an empty openUrl to the desktop's default handler, so the rest of the class
// uses both without testing them.
KVLoginFormFields::KVLoginFormFields(KVAccountSessionModel& session, ui::ThemeWatcher* theme, QWidget* parent,
                                     OpenUrl openUrl)
    : QWidget(parent),
      session_(session),
      theme_(theme ? theme : &ui::ThemeWatcher::shared()),
      openUrl_(openUrl ? std::move(openUrl) : OpenUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); })) {
  setObjectName(QStringLiteral("loginFormFields"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // kRoom is taken off twice, once for each of two neighbouring fields, to allow for the room a
  // field keeps around itself. The message and the submit button have no such room and get kRoom
  // as side margins instead.
  column->setSpacing(20 - 2 * FrostedField::kRoom);

  phoneField_ = new FrostedField(theme_, this);
  phoneField_->row()->addWidget(new PhonePrefix(theme_, phoneField_));
  phone_ = plainEdit("desktop.cnlogin.phonePlaceholder", phoneField_);
  phoneField_->row()->addWidget(phone_, 1);
  column->addWidget(phoneField_);

  captchaRow_ = new QWidget(this);
  auto* captchaLayout = new QHBoxLayout(captchaRow_);
  captchaLayout->setContentsMargins(0, 0, 0, 0);
  captchaLayout->setSpacing(8);
  captchaField_ = new FrostedField(theme_, captchaRow_);
  captcha_ = plainEdit("desktop.cnlogin.captchaPlaceholder", captchaField_);
  captchaField_->row()->addWidget(captcha_, 1);
  captchaLayout->addWidget(captchaField_, 1);
  captchaButton_ = new CaptchaButton(captchaRow_);
  captchaLayout->addWidget(captchaButton_);
  column->addWidget(captchaRow_);

  smsField_ = new FrostedField(theme_, this);
  sms_ = plainEdit("desktop.cnlogin.smsPlaceholder", smsField_);
  smsField_->row()->addWidget(sms_, 1);
  // Parented to the SMS field and placed in its row, so the button sits inside the frosted frame,
  // to the right of the stretching edit.
  smsButton_ = new SmsButton(theme_, smsField_);
  smsField_->row()->addWidget(smsButton_);
  column->addWidget(smsField_);

  message_ = new QLabel(this);
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  message_->setFont(ui::uiFont(13));
  message_->setContentsMargins(FrostedField::kRoom, 0, FrostedField::kRoom, 0);
  column->addWidget(message_);

  column->addSpacing(4);
  submit_ = new SubmitButton(this);
  auto* submitRow = new QHBoxLayout;
  submitRow->setContentsMargins(FrostedField::kRoom, 0, FrostedField::kRoom, 0);
  submitRow->addWidget(submit_);
  column->addLayout(submitRow);

  auto* agreement = new QHBoxLayout;
  agreement->setContentsMargins(0, 0, 0, 0);
  agreement->setSpacing(0);
  agreement->addStretch(1);
  auto* agreePre = mutedLabel("desktop.cnlogin.agreePre", this);
  terms_ = new LinkButton(localized("desktop.cnlogin.terms"), theme_, this);
  auto* agreeMid = mutedLabel("desktop.cnlogin.agreeMid", this);
  privacy_ = new LinkButton(localized("desktop.cnlogin.privacy"), theme_, this);
  for (QWidget* part : {static_cast<QWidget*>(agreePre), static_cast<QWidget*>(terms_), static_cast<QWidget*>(agreeMid),
                        static_cast<QWidget*>(privacy_)})
    agreement->addWidget(part);
  agreement->addStretch(1);
  column->addLayout(agreement);

  const auto open = [this](const char* path) {
    // An address that fails the check is dropped without a message, and the opener's result is not
    // used.
    if (const std::optional<QUrl> url = webPageURL(QString::fromLatin1(path))) openUrl_(*url);
  };
  connect(terms_, &QAbstractButton::clicked, this, [open] { open("/legal/terms"); });
  connect(privacy_, &QAbstractButton::clicked, this, [open] { open("/legal/privacy"); });
  connect(captchaButton_, &QAbstractButton::clicked, this, [this] { session_.refreshCaptcha(); });
  connect(smsButton_, &QAbstractButton::clicked, this, [this] {
    // Asks again at the moment of the click, so the decision rests on the session's current state
    // and not on what refresh() last put on the button.
    if (!smsDisabled()) session_.sendLoginCode(phone_->text(), captcha_->text());
  });
  connect(submit_, &QAbstractButton::clicked, this, &KVLoginFormFields::submit);
  // Each edit gets both hooks: the filter reports focus to eventFilter(), and textChanged
  // re-evaluates the buttons, including when code and not the user sets the text.
  for (QLineEdit* edit : {phone_, captcha_, sms_}) {
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::textChanged, this, &KVLoginFormFields::refresh);
  }
  connect(&session_, &KVAccountSessionModel::captchaChanged, this, &KVLoginFormFields::followCaptcha);
  connect(&session_, &KVAccountSessionModel::loginMessageChanged, this, &KVLoginFormFields::followMessage);
  connect(&session_, &KVAccountSessionModel::devCodeChanged, this, &KVLoginFormFields::followDevCode);
  connect(&session_, &KVAccountSessionModel::smsCountdownChanged, this, &KVLoginFormFields::refresh);
  connect(&session_, &KVAccountSessionModel::busyChanged, this, &KVLoginFormFields::refresh);
  // Palettes hold fixed colours, so a theme change has to write them again. The message is
  // included through followMessage(), because its colour depends on both the scheme and the kind
  // of message.
  const auto recolour = [this, agreePre, agreeMid] {
    const ui::ColorScheme scheme = theme_->scheme();
    for (QLineEdit* edit : {phone_, captcha_, sms_}) colourEdit(edit, scheme);
    for (QLabel* label : {agreePre, agreeMid}) {
      QPalette palette = label->palette();
      palette.setColor(QPalette::WindowText, mutedColour(scheme));
      label->setPalette(palette);
    }
    followMessage();
    update();
  };
  // Run once by hand because the watcher only signals changes; this also gives the message line
  // its first state.
  recolour();
  connect(theme_, &ui::ThemeWatcher::changed, this, recolour);
  followCaptcha();
  refresh();
}

FrostedField* KVLoginFormFields::field(Field which) const {
  switch (which) {
    case Field::phone: return phoneField_;
    case Field::sms: return smsField_;
    case Field::captcha: return captchaField_;
  }
  return nullptr;
}

// The captcha text plays no part here: it is passed to the session as typed, even when empty.
bool KVLoginFormFields::smsDisabled() const {
  return session_.smsCountdown() >= 1 || session_.busy() || phone_->text().isEmpty();
}

bool KVLoginFormFields::submitInactive() const {
  return session_.busy() || phone_->text().isEmpty() || sms_->text().isEmpty();
}

// Brings both buttons in line with the session and the typed text. A running countdown wins over
// the busy flag: at 42 the SMS button shows the resend title with 42, monospaced and disabled; at
// 0 it shows the sending title while busy and the get-code title otherwise.
void KVLoginFormFields::refresh() {
  const int countdown = session_.smsCountdown();
  QString smsTitle;
  if (countdown > 0)
    smsTitle = l10n::localizedString(QStringLiteral("desktop.cnlogin.resendIn"), {QString::number(countdown)});
  else
    smsTitle = localized(session_.busy() ? "desktop.cnlogin.sending" : "desktop.cnlogin.getCode");
  static_cast<SmsButton*>(smsButton_)->setState(smsTitle, countdown >= 1, smsDisabled());
  static_cast<SubmitButton*>(submit_)->setState(
      localized(session_.busy() ? "desktop.cnlogin.submitting" : "desktop.cnlogin.submit"), submitInactive(),
      session_.busy());
  // The form itself is repainted as well, because the submit button's shadow, which comes and goes
  // with its state, is drawn by the form's paintEvent().
  update();
}

// There are three outcomes. Without a challenge the whole row is hidden; with a picture that
// decodes, both the field and the picture show; with one that does not, the field stays and only
// the picture button goes.
void KVLoginFormFields::followCaptcha() {
  const std::optional<KVCaptchaChallenge>& challenge = session_.captcha();
  captchaRow_->setVisible(challenge.has_value());
  const QImage picture = challenge ? captchaPicture(challenge->imageDataURL) : QImage();
  static_cast<CaptchaButton*>(captchaButton_)->setPicture(picture);
  captchaButton_->setVisible(!picture.isNull());
}

void KVLoginFormFields::followMessage() {
  const std::optional<KVSessionMessage>& shown = session_.loginMessage();
  message_->setVisible(shown.has_value());
  // The old text stays in the hidden label; it is replaced before the label is next shown with a
  // message.
  if (!shown) return;
  message_->setText(shown->text);
  QPalette palette = message_->palette();
  const ui::ColorScheme scheme = theme_->scheme();
  palette.setColor(QPalette::WindowText,
                   shown->ok ? pair(scheme, "#13784F", "#6FE6C0") : pair(scheme, "#D92D20", "#F97066"));
  message_->setPalette(palette);
}

void KVLoginFormFields::followDevCode() {
  const std::optional<QString>& code = session_.devCode();
  // setText() emits textChanged, so refresh() follows by itself and the submit button becomes
  // active if a phone number is present and the session is not busy.
  if (code && !code->isEmpty() && developmentCodesAllowed()) sms_->setText(*code);
}

void KVLoginFormFields::submit() {
  // This test is needed because the button stays enabled while a field is empty.
  if (submitInactive()) return;
  session_.login(phone_->text(), sms_->text());
}

// Keeps focus_ and the highlights of the three fields in step with the keyboard focus. Moving from
// phone to SMS brings a FocusOut that clears focus_, then a FocusIn that sets it to sms.
bool KVLoginFormFields::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
    const bool in = event->type() == QEvent::FocusIn;
    const std::optional<Field> which = watched == phone_     ? std::optional(Field::phone)
                                       : watched == sms_     ? std::optional(Field::sms)
                                       : watched == captcha_ ? std::optional(Field::captcha)
                                                             : std::nullopt;
    if (which) {
      if (in)
        focus_ = which;
      else if (focus_ == which)
        focus_.reset();
      for (const Field f : {Field::phone, Field::sms, Field::captcha}) field(f)->setFocused(focus_ == f);
    }
  }
  // The event is only observed: the base class returns false, so the edit still receives it and
  // can show its cursor.
  return QWidget::eventFilter(watched, event);
}

// A child cannot paint outside its own rectangle, so the form draws the shadow around the button's
// geometry. The corner radius of 12 has to match the one in SubmitButton.
void KVLoginFormFields::paintEvent(QPaintEvent*) {
  if (static_cast<SubmitButton*>(submit_)->inactive()) return;
  // The active submit button's shadow, under it.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  ui::paintTokenShadow(p, QRectF(submit_->geometry()), 12, submitShadow(), theme_->scheme());
}

}  // namespace kelvane
