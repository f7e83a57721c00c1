// The account sheets, each the content of an AccountSheetShell that the host makes (avatar 420,
// phone and deletion 480 with the close button, sign-out 400 without) and closes by `close`.
//   AccountAvatarPicker: the 25 stock avatars in a 5 x 5 grid; the one the profile uses is chosen
//     when the sheet appears, a click only moves the choice, Save sends it and closes on success.
//   AccountRebindSheet: binds a phone number, or changes the bound one, with an SMS code. The mode
//     is fixed when the sheet appears; the session's countdown, busy flag, error line and
//     development code drive it (the code fills the field only while the API base address is
//     overridden, a development or test server); on success the tick shows and the sheet closes
//     0.7 s later. Return does nothing in either field.
//   AccountSignOutSheet: confirms the sign-out; one sign-out however often it is clicked.
//   AccountDeleteSheet: confirm (what the deletion loses, the typed word and the tick), final,
//     done (closes 1.2 s later) and failed (the server's text, support page, retry keeping what
//     was typed and ticked). The points come from the cloud image wallet; unknown when it fails.
// Every text from the profile or the server is plain text.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

#include "account_avatar.h"
#include "theme.h"

class QLabel;
class QVBoxLayout;

namespace kelvane {

class AcctField;
class CheckPop;
class DangerSoftButton;
class DangerSolidButton;
class KVAccountSessionModel;

namespace ui {
class KVPrimaryButton;
class KVSecondaryButton;
}  // namespace ui

namespace account_views {
class ToneLabel;
class TextButton;
}  // namespace account_views

// Shows or hides the close button of the shell a sheet is drawn in.
void showSheetClose(QWidget* sheet, bool show);

// ---- avatar picker

namespace avatars {
inline constexpr int kCount = 25;
// The stock avatar a profile's avatar string names ("avatar-" and ASCII digits), 1 to 25; 1 when
// there is none or the number does not read.
int currentNumber(const std::optional<QString>& avatar);
// "/api/avatars/avatar-<n>.webp" resolved against `base` (the base's path gives way); none when no
// address can be formed.
std::optional<QUrl> imageURL(int number, const QUrl& base);
// The cells' fetch: the network module's GET, at most 1 MiB, the capped decoder.
inline constexpr qint64 kMaxBytes = 1024 * 1024;
}  // namespace avatars

class AccountAvatarPicker : public QWidget {
  Q_OBJECT
 public:
  AccountAvatarPicker(KVAccountSessionModel& session, std::function<void()> close, ui::ThemeWatcher* theme,
                      Avatar::PictureLoader loader = {}, QWidget* parent = nullptr);
  int selected() const { return selected_; }
  QAbstractButton* cell(int number) const { return cells_.at(number - 1); }
  Avatar* cellAvatar(int number) const;
  QAbstractButton* saveButton() const;
  QAbstractButton* cancelButton() const;
  void select(int number);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void save();
  KVAccountSessionModel& session_;
  std::function<void()> close_;
  ui::ThemeWatcher* theme_;
  int selected_ = 1;
  bool appeared_ = false;
  std::vector<QAbstractButton*> cells_;
  ui::KVPrimaryButton* save_ = nullptr;
  ui::KVSecondaryButton* cancel_ = nullptr;
};

// ---- phone binding

class AccountRebindSheet : public QWidget {
  Q_OBJECT
 public:
  // `developmentCodes`: whether an echoed code may fill the code field (base address overridden).
  AccountRebindSheet(KVAccountSessionModel& session, std::function<void()> close, ui::ThemeWatcher* theme,
                     std::function<bool()> developmentCodes, QWidget* parent = nullptr);
  ~AccountRebindSheet() override;

  bool isBindMode() const;
  QString codeButtonTitle() const;
  bool codeButtonDisabled() const;
  bool invalid() const;

  QLabel* title() const;
  // The current-number line (change mode only) and its text.
  QWidget* currentLine() const;
  QString currentText() const;
  QLabel* phoneLabel() const;
  QLineEdit* phoneField() const { return phone_; }
  QLineEdit* codeField() const { return code_; }
  QAbstractButton* codeButton() const;
  QAbstractButton* confirmButton() const { return confirm_; }
  QLabel* errorLine() const;
  bool showsSuccess() const;
  QLabel* successText() const;
  QLabel* successMask() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void appear();
  void refresh();
  void followDevCode();
  void followSucceeded();
  void sendCode();
  void submit();

  QPointer<KVAccountSessionModel> session_;
  std::function<void()> close_;
  ui::ThemeWatcher* theme_;
  std::function<bool()> developmentCodes_;
  std::optional<bool> latchedBindMode_;
  bool appeared_ = false;
  QWidget* form_ = nullptr;
  QWidget* success_ = nullptr;
  account_views::ToneLabel* title_ = nullptr;
  QWidget* current_ = nullptr;
  account_views::ToneLabel* currentLabel_ = nullptr;
  account_views::ToneLabel* currentMask_ = nullptr;
  account_views::ToneLabel* phoneLabel_ = nullptr;
  AcctField* phoneFrame_ = nullptr;
  AcctField* codeFrame_ = nullptr;
  QLineEdit* phone_ = nullptr;
  QLineEdit* code_ = nullptr;
  account_views::TextButton* codeButton_ = nullptr;
  account_views::ToneLabel* error_ = nullptr;
  QAbstractButton* confirm_ = nullptr;
  CheckPop* check_ = nullptr;
  account_views::ToneLabel* successText_ = nullptr;
  account_views::ToneLabel* successMask_ = nullptr;
};

// ---- sign-out

class AccountSignOutSheet : public QWidget {
  Q_OBJECT
 public:
  AccountSignOutSheet(KVAccountSessionModel& session, std::function<void()> close, ui::ThemeWatcher* theme,
                      QWidget* parent = nullptr);
  bool busy() const { return busy_; }
  DangerSoftButton* confirmButton() const { return confirm_; }
  QAbstractButton* cancelButton() const;
  void confirmSignOut();

 private:
  QPointer<KVAccountSessionModel> session_;
  std::function<void()> close_;
  bool busy_ = false;
  DangerSoftButton* confirm_ = nullptr;
  ui::KVSecondaryButton* cancel_ = nullptr;
};

// ---- deletion

struct KVDeleteConsequences {
  std::optional<qint64> aiPoints;  // none: the wallet could not be read
  bool operator==(const KVDeleteConsequences&) const = default;
};

class AccountDeleteSheet : public QWidget {
  Q_OBJECT
 public:
  enum class Step { confirm, final, done, failed };

  struct Inputs {
    // The points a deletion forfeits (available + frozen of the wallet); none when unknown.
    std::function<QCoro::Task<std::optional<qint64>>()> aiPoints;
    // The maker's support page, opened in the browser (https only).
    QUrl supportPage;
    std::function<bool(const QUrl&)> openUrl;
  };

  AccountDeleteSheet(KVAccountSessionModel& session, std::function<void()> close, Inputs inputs,
                     ui::ThemeWatcher* theme, QWidget* parent = nullptr);

  // The typed word, trimmed of spaces and tabs, equals the confirmation word (canonically
  // equivalent, letter case counting), the tick is set and no deletion runs.
  bool canDelete() const;
  static bool matchesConfirmWord(const QString& typed, const QString& word);
  Step step() const { return step_; }
  void setStep(Step step);
  bool busy() const { return busy_; }
  const std::optional<KVDeleteConsequences>& consequences() const { return consequences_; }
  const QString& failMessage() const { return failMessage_; }

  QLineEdit* typedField() const { return typed_; }
  QCheckBox* acknowledgement() const { return ack_; }
  DangerSolidButton* deleteButton() const { return delete_; }
  DangerSolidButton* finalButton() const { return final_; }
  QAbstractButton* backButton() const;
  QAbstractButton* cancelButton() const;
  QAbstractButton* retryButton() const;
  QAbstractButton* supportButton() const;
  // The texts of the consequence list, in order (none while loading).
  QStringList consequenceTexts() const;
  bool showsLoadingBar() const;
  bool finalShowsAiLine() const;
  QLabel* failText() const;

  void confirmDelete();
  void retry();
  void openSupport();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void loadConsequences();
  void refresh();
  void showConsequences();

  QPointer<KVAccountSessionModel> session_;
  std::function<void()> close_;
  Inputs inputs_;
  ui::ThemeWatcher* theme_;
  Step step_ = Step::confirm;
  bool busy_ = false;
  bool appeared_ = false;
  QString failMessage_;
  std::optional<KVDeleteConsequences> consequences_;
  QWidget* loadingBar_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  std::vector<QWidget*> rows_;
  QLineEdit* typed_ = nullptr;
  QCheckBox* ack_ = nullptr;
  DangerSolidButton* delete_ = nullptr;
  DangerSolidButton* final_ = nullptr;
  ui::KVSecondaryButton* cancel_ = nullptr;
  ui::KVSecondaryButton* back_ = nullptr;
  ui::KVSecondaryButton* support_ = nullptr;
  ui::KVPrimaryButton* retry_ = nullptr;
  account_views::ToneLabel* finalAi_ = nullptr;
  account_views::ToneLabel* fail_ = nullptr;
  std::vector<QWidget*> pageWidgets_;
};

}  // namespace kelvane
