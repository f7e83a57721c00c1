// The phone sign-in form: the phone number (behind a fixed "+86"), the image captcha once the
// session holds one, the SMS code with its send button and countdown, the session's last message,
// the submit button and the agreement line with the terms and privacy links. The form keeps only
// what is typed; the captcha, countdown, busy flag, message and development code are the
// session's, and the three requests go to the session without waiting for them. Nothing typed is
// filtered, trimmed or checked, and Return does nothing.
//
// A development code the server echoes replaces the typed SMS code, but only while the API base
// address is overridden (a development or test server): from the real service it would let anyone
// sign in with any number.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QLineEdit>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

#include "theme.h"

class QLabel;

namespace kelvane {

class FrostedField;
class KVAccountSessionModel;

// The captcha picture in a data URL: the text after the first comma as strict Base64, decoded by
// the program's capped decoder. A null image without a comma, with bad Base64 or with bytes that
// are no picture.
QImage captchaPicture(const QString& imageDataURL);

// A page of the maker's web site ("/legal/terms"); none unless it makes a valid https address.
std::optional<QUrl> webPageURL(const QString& path);

// Whether echoed development codes may fill the SMS field: the API base address is not the
// built-in one.
bool developmentCodesAllowed();

class KVLoginFormFields : public QWidget {
  Q_OBJECT
 public:
  enum class Field { phone, sms, captcha };
  // Opens an address in the default browser.
  using OpenUrl = std::function<bool(const QUrl&)>;

  KVLoginFormFields(KVAccountSessionModel& session, ui::ThemeWatcher* theme, QWidget* parent = nullptr,
                    OpenUrl openUrl = {});

  QLineEdit* phoneEdit() const { return phone_; }
  QLineEdit* smsEdit() const { return sms_; }
  QLineEdit* captchaEdit() const { return captcha_; }
  FrostedField* field(Field which) const;
  // The captcha row (shown while the session holds a captcha) and its picture button (shown
  // while that picture decodes).
  QWidget* captchaRow() const { return captchaRow_; }
  QAbstractButton* captchaButton() const { return captchaButton_; }
  QAbstractButton* smsButton() const { return smsButton_; }
  QAbstractButton* submitButton() const { return submit_; }
  QLabel* messageLabel() const { return message_; }
  QAbstractButton* termsLink() const { return terms_; }
  QAbstractButton* privacyLink() const { return privacy_; }

  // Derived states.
  bool smsDisabled() const;
  bool submitInactive() const;
  std::optional<Field> focus() const { return focus_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  void followCaptcha();
  void followMessage();
  void followDevCode();
  void submit();

  KVAccountSessionModel& session_;
  ui::ThemeWatcher* theme_;
  OpenUrl openUrl_;
  FrostedField* phoneField_ = nullptr;
  FrostedField* captchaField_ = nullptr;
  FrostedField* smsField_ = nullptr;
  QLineEdit* phone_ = nullptr;
  QLineEdit* captcha_ = nullptr;
  QLineEdit* sms_ = nullptr;
  QWidget* captchaRow_ = nullptr;
  QAbstractButton* captchaButton_ = nullptr;
  QAbstractButton* smsButton_ = nullptr;
  QAbstractButton* submit_ = nullptr;
  QLabel* message_ = nullptr;
  QAbstractButton* terms_ = nullptr;
  QAbstractButton* privacy_ = nullptr;
  std::optional<Field> focus_;
};

}  // namespace kelvane
