// The e-mail and browser sign-in pane, 320 wide: the header (mark, title, subtitle), a status card
// (the browser sign-in's waiting card with its Cancel, or the session's last message), the Google
// and GitHub buttons, the divider, then the e-mail step (the address in a frosted field, its error
// line, Continue, the agreement line) or the code step (the sent-to line, six code boxes, their
// error line, Continue, the resend row and "change e-mail"). Once the session reports success the
// success view fades and grows in over the form.
//
// The pane keeps only what is typed (the address, the six boxes and which input has the focus);
// everything else is the session's, and its requests go to the session without waiting for them.
// The address is sent as typed. A code the server echoes fills the boxes and submits them, but only
// while the API base address is overridden (a development or test server): from the real service
// it would let anyone sign in to any address. Addresses, codes and provider errors are never
// logged, and the typed address is shown as plain text wherever it appears.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QUrl>
#include <QVariantAnimation>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

#include "global_login_code.h"
#include "oauth_loopback.h"
#include "theme.h"

namespace kelvane {

class KVAccountSessionModel;
struct KVSessionMessage;

// The frame of an input of this pane (the e-mail field, each code box): a translucent fill, a
// border inside the edge (red in error, 1.5 wide while focused, else 1; the brand gradient 1.5
// wide while focused; else a hairline) and a cyan glow 1.5 outside it while focused. The code
// boxes keep the glow in error, the e-mail field does not.
struct GlobalInputFrame {
  double radius = 12;
  bool focused = false;
  bool error = false;
  bool glowInError = false;
};
void paintGlobalInputFrame(QPainter& painter, const QRectF& box, ui::ColorScheme scheme, const GlobalInputFrame& frame);

class GlobalLoginPane : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 320;
  // Opens an address in the default browser.
  using OpenUrl = std::function<bool(const QUrl&)>;
  enum class Card { none, waiting, message };

  GlobalLoginPane(KVAccountSessionModel& session, ui::ThemeWatcher* theme, QWidget* parent = nullptr,
                  OpenUrl openUrl = {});

  // What the pane shows, derived from the session.
  std::optional<QString> emailError() const;
  bool showsCodeError() const;
  static bool showsInStatusCard(const KVSessionMessage& message);
  Card card() const;
  bool showsSuccess() const { return successShown_; }
  // How far the success view has come in: 0 just shown, 1 in place.
  double successProgress() const;
  bool inCodeStep() const;

  // The pane's own state.
  const GlobalLoginCode& code() const { return code_; }
  std::optional<GlobalLoginField> focus() const { return code_.focus; }

  // The operations behind the controls.
  void sendCode();
  void submitCode();
  void startBrowserSignIn(KVOAuthProvider provider);
  void cancelBrowserSignIn();
  void backToEmailStep();
  void openTerms();
  // The rules of the code boxes (global_login_code.h), then the boxes, the focus and a submit.
  void applyBoxInput(const QString& text, int box);
  void backspace(int box);
  void fillDigits(const QString& text, int from);

  // The controls, for the tests.
  QLineEdit* emailEdit() const { return email_; }
  QLineEdit* codeBox(int box) const { return boxes_.at(std::size_t(box)); }
  QAbstractButton* providerButton(KVOAuthProvider provider) const;
  QAbstractButton* emailContinue() const { return emailContinue_; }
  QAbstractButton* codeContinue() const { return codeContinue_; }
  QAbstractButton* cancelButton() const { return cancel_; }
  QAbstractButton* resendButton() const { return resend_; }
  QLabel* resendCountdown() const { return countdown_; }
  QAbstractButton* changeEmailButton() const { return changeEmail_; }
  QLabel* cardText() const { return cardText_; }
  QLabel* emailErrorLine() const { return emailErrorText_; }
  QLabel* codeErrorLine() const { return codeErrorText_; }
  QLabel* sentToLine() const { return sentTo_; }
  QLabel* agreementLine() const { return agreement_; }
  QWidget* form() const { return form_; }
  QWidget* successView() const { return success_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  void settleLayout();
  void recolour();
  void syncBoxes();
  void applyFocus();
  void followDevCode();
  void followCodeSent();
  void followSuccess();
  void setFocusValue(std::optional<GlobalLoginField> focus);

  KVAccountSessionModel& session_;
  ui::ThemeWatcher* theme_;
  OpenUrl openUrl_;
  GlobalLoginCode code_;
  bool successShown_ = false;

  QWidget* form_ = nullptr;
  QWidget* success_ = nullptr;
  QVariantAnimation successAnimation_;
  QWidget* statusCard_ = nullptr;
  QWidget* cardLead_ = nullptr;
  QLabel* cardText_ = nullptr;
  QAbstractButton* cancel_ = nullptr;
  QAbstractButton* google_ = nullptr;
  QAbstractButton* github_ = nullptr;
  QWidget* emailStep_ = nullptr;
  QWidget* codeStep_ = nullptr;
  QWidget* emailField_ = nullptr;
  QLineEdit* email_ = nullptr;
  QWidget* emailError_ = nullptr;
  QLabel* emailErrorText_ = nullptr;
  QAbstractButton* emailContinue_ = nullptr;
  QLabel* sentTo_ = nullptr;
  QWidget* codeRow_ = nullptr;
  std::array<QLineEdit*, GlobalLoginCode::kBoxes> boxes_{};
  QWidget* codeError_ = nullptr;
  QLabel* codeErrorText_ = nullptr;
  QAbstractButton* codeContinue_ = nullptr;
  QLabel* countdown_ = nullptr;
  QAbstractButton* resend_ = nullptr;
  QAbstractButton* changeEmail_ = nullptr;
  QLabel* agreement_ = nullptr;
  std::vector<QLabel*> labels_;
};

}  // namespace kelvane
