// The account session: the one observable object the account screens follow. It holds the
// signed-in profile (kept in the preferences across launches), the state of every sign-in method
// while it runs, the device list and the short result lines the screens show. Screens never call
// the account endpoints themselves; they call the operations here and redraw from the properties,
// each with a change signal of its own (and changed() for every change). GUI thread only.
//
// Operations never fail towards the caller: each outcome becomes a localised text with a success
// flag in loginMessage (sign-in screens) or accountMessage (account screens), or a returned value.
// A second call while the same kind of operation runs returns at once. Flows are coroutines that
// check their cancel token after every await and hold the session through a QPointer.
#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "account_client.h"
#include "account_records.h"
#include "clock.h"
#include "oauth_loopback.h"
#include "preferences.h"
#include "session_task.h"
#include "workspace_services.h"

namespace kelvane {

class SessionTokenStore;

// A result line: already localised text and whether it reports success.
struct KVSessionMessage {
  QString text;
  bool ok = false;
  bool operator==(const KVSessionMessage&) const = default;
};

// What the session works with. live() is what the program uses.
struct KVAccountSessionServices {
  KVAccountClient client;
  Scheduler* scheduler = nullptr;
  // Where the profile is kept between launches.
  std::function<Preferences()> preferences;
  SessionTokenStore* tokenStore = nullptr;
  // Forgets the API cookies, in memory and kept (sign-out, deletion).
  std::function<void()> clearCookies;
  // The API server's base address, read when a browser sign-in starts.
  std::function<QUrl()> baseURL;
  // Opens an address in the default browser; false when the system refused.
  std::function<bool(const QUrl&)> openBrowser;

  static KVAccountSessionServices live();
};

class KVAccountSessionModel final : public KVAccountSession {
  Q_OBJECT
 public:
  enum class WechatState { loading, pending, scanned, expired, success, unavailable };

  // Loads the kept profile, then listens for kSessionRevoked.
  explicit KVAccountSessionModel(KVAccountSessionServices services, QObject* parent = nullptr);
  ~KVAccountSessionModel() override;

  // KVAccountSession: a present profile that is not anonymous.
  bool isSignedIn() const override;
  bool sessionRevoked() const override { return sessionRevoked_; }
  void clearSessionRevoked() override;

  const std::optional<KVAccountEntitlement>& account() const { return account_; }
  const std::optional<KVCaptchaChallenge>& captcha() const { return captcha_; }
  int smsCountdown() const { return smsCountdown_; }
  const std::optional<QString>& devCode() const { return devCode_; }
  bool busy() const { return busy_; }
  const std::optional<KVSessionMessage>& loginMessage() const { return loginMessage_; }
  WechatState wechatState() const { return wechatState_; }
  const std::optional<QUrl>& wechatQrURL() const { return wechatQrURL_; }
  const std::vector<KVDeviceInfo>& devices() const { return devices_; }
  qint64 deviceLimit() const { return deviceLimit_; }
  bool devicesLoading() const { return devicesLoading_; }
  bool devicesFailed() const { return devicesFailed_; }
  const std::optional<qint64>& revokingDeviceID() const { return revokingDeviceID_; }
  bool emailCodeSent() const { return emailCodeSent_; }
  bool globalSuccess() const { return globalSuccess_; }
  bool oauthInProgress() const { return oauthInProgress_; }
  bool accountBusy() const { return accountBusy_; }
  const std::optional<KVSessionMessage>& accountMessage() const { return accountMessage_; }
  int rebindCountdown() const { return rebindCountdown_; }
  const std::optional<QString>& rebindDevCode() const { return rebindDevCode_; }
  bool rebindSucceeded() const { return rebindSucceeded_; }

  // Start-up: with a kept profile, fetches it again; an expired session clears it, any other
  // failure keeps it.
  QCoro::Task<> restoreSession();

  // Phone sign-in.
  QCoro::Task<> refreshCaptcha();
  QCoro::Task<> sendLoginCode(QString phone, QString captchaCode);
  QCoro::Task<> login(QString phone, QString code);
  // (Re)starts the WeChat QR sign-in in a flow of its own and returns at once.
  void startWechatLogin();
  // Stops the WeChat flow (the login window closing); the state stays where it was.
  void cancelWechatLogin();
  // Signs out here whatever the server answers: the profile, the API cookies, the kept token and
  // the device list go.
  QCoro::Task<> logout();

  // E-mail code sign-in: the code step shows once a code was sent; the sign-in keeps the session
  // token in the Secret Service and fetches the profile after a short pause.
  QCoro::Task<> sendEmailCode(QString email);
  QCoro::Task<> emailLogin(QString email, QString code);
  void resetEmailStep();
  // Browser sign-in with Google or GitHub through the loopback; returns when it has ended.
  QCoro::Task<> startOAuth(KVOAuthProvider provider);
  // Ends a running browser sign-in as cancelled (the pane's cancel, the login window closing).
  void cancelOAuth();
  KVOAuthLoopback* oauthFlow() const { return oauthFlow_; }
  // How long a browser sign-in may take.
  static constexpr std::chrono::seconds kOAuthTimeout{120};

  // Operations on the signed-in account. updateNickname, setAvatar, sendRebindCode, confirmRebind
  // and deleteAccount share accountBusy (a call meeting it returns false, nothing, or the generic
  // text) and report through accountMessage; deleteAccount returns its error text instead.
  QCoro::Task<bool> updateNickname(QString nickname);
  QCoro::Task<bool> setAvatar(qint64 index);
  QCoro::Task<> sendRebindCode(QString phone);
  QCoro::Task<bool> confirmRebind(QString phone, QString code);
  void resetRebind();
  // Takes the result line away (the account tab's nickname editor opening or cancelled).
  void clearAccountMessage();
  QCoro::Task<> loadDevices();
  QCoro::Task<bool> revokeDevice(KVDeviceInfo device);
  QCoro::Task<> refreshAccount();
  // Deletes the account and signs out here, the API cookies and the kept token included.
  QCoro::Task<std::optional<QString>> deleteAccount();
  // No profile, or a phone mask that is blank.
  bool needsPhoneBinding() const;
  static QString rebindSuccessMessage(bool wasBinding);

  // The user's text for an error: its own description, else the generic text.
  static QString sessionErrorMessage(const std::optional<KVAccountError>& error);

 signals:
  void accountChanged();
  void captchaChanged();
  void smsCountdownChanged();
  void devCodeChanged();
  void busyChanged();
  void loginMessageChanged();
  void wechatStateChanged();
  void wechatQrURLChanged();
  void sessionRevokedChanged();
  void devicesChanged();
  void deviceLimitChanged();
  void devicesLoadingChanged();
  void devicesFailedChanged();
  void revokingDeviceIDChanged();
  void emailCodeSentChanged();
  void globalSuccessChanged();
  void oauthInProgressChanged();
  void accountBusyChanged();
  void accountMessageChanged();
  void rebindCountdownChanged();
  void rebindDevCodeChanged();
  void rebindSucceededChanged();

 private:
  // Sets a property, announcing a real change with its signal and changed().
  template <class T>
  void assign(T& field, T value, void (KVAccountSessionModel::*signal)()) {
    if (field == value) return;
    field = std::move(value);
    emit(this->*signal)();
    emit changed();
  }
  // Clears an optional property (GCC 12 misreads a move from an empty optional QString).
  template <class T>
  void clear(std::optional<T>& field, void (KVAccountSessionModel::*signal)()) {
    if (!field) return;
    field.reset();
    emit(this->*signal)();
    emit changed();
  }
  // Every assignment of the profile is kept at once, a clearing too.
  void setAccount(std::optional<KVAccountEntitlement> profile);
  void setLoginMessage(const char* key, bool ok);
  void setLoginText(QString text, bool ok);
  void handleSessionRevoked();
  void setBusy(bool busy);
  void beginSignInRequest();
  void setCaptcha(KVCaptchaChallenge challenge);
  void phoneCodeSent(const KVSmsSendResult& sent);
  void phoneSignedIn();
  void setWechat(WechatState state);
  void showWechatCode(const QString& pictureAddress);
  // The signed-out state after sign-out or deletion, with the cookies and the token gone.
  void clearSignedIn();

  // The two code countdowns share their mechanism.
  struct Countdown {
    int KVAccountSessionModel::*value;
    void (KVAccountSessionModel::*signal)();
    std::optional<KVCancelToken> task;
  };
  void startCountdown(Countdown& countdown, int seconds);
  void stopCountdown(Countdown& countdown);
  void tick(Countdown& countdown);
  static QCoro::Task<> tickCountdown(QPointer<KVAccountSessionModel> self, Countdown* countdown, KVCancelToken token);
  // The e-mail and browser sign-ins end alike: token kept, globalSuccess, pause, profile.
  QCoro::Task<> finishGlobalLogin();
  void emailCodeSentWith(const KVSmsSendResult& sent);
  void emailCodeFailed(const KVAccountError& error);
  void beginOAuth();
  void endOAuth(const std::optional<KVOAuthError>& failure, bool exchangeFailed);
  void globalLoginStarted();
  void globalLoginProfile(std::optional<KVAccountEntitlement> profile);
  void setAccountBusy(bool busy);
  void beginAccountOperation();
  void setAccountText(QString text, bool ok);
  void setAccountMessage(const char* key, bool ok);
  void rebindCodeSent(const KVSmsSendResult& sent);
  void rebindCodeFailed(const KVAccountError& error);
  void rebound(KVAccountEntitlement profile, bool wasBinding);
  void devicesLoaded(const KVDeviceListResult& list);
  void setDevicesLoading(bool loading);
  void setRevoking(std::optional<qint64> id);
  void deviceSignedOut(qint64 id);
  static QString emailLoginErrorMessage(const KVAccountError& error);
  static QCoro::Task<> runWechat(QPointer<KVAccountSessionModel> self, KVCancelToken token);

  KVAccountSessionServices services_;

  std::optional<KVAccountEntitlement> account_;
  std::optional<KVCaptchaChallenge> captcha_;
  int smsCountdown_ = 0;
  std::optional<QString> devCode_;
  bool busy_ = false;
  std::optional<KVSessionMessage> loginMessage_;
  WechatState wechatState_ = WechatState::loading;
  std::optional<QUrl> wechatQrURL_;
  bool sessionRevoked_ = false;
  std::vector<KVDeviceInfo> devices_;
  qint64 deviceLimit_ = 5;
  bool devicesLoading_ = false;
  bool devicesFailed_ = false;
  std::optional<qint64> revokingDeviceID_;
  bool emailCodeSent_ = false;
  bool globalSuccess_ = false;
  bool oauthInProgress_ = false;
  bool accountBusy_ = false;
  std::optional<KVSessionMessage> accountMessage_;
  int rebindCountdown_ = 0;
  std::optional<QString> rebindDevCode_;
  bool rebindSucceeded_ = false;

  Countdown smsTicker_{&KVAccountSessionModel::smsCountdown_, &KVAccountSessionModel::smsCountdownChanged, {}};
  Countdown rebindTicker_{&KVAccountSessionModel::rebindCountdown_, &KVAccountSessionModel::rebindCountdownChanged, {}};
  std::optional<KVCancelToken> wechatTask_;
  QPointer<KVOAuthLoopback> oauthFlow_;
};

}  // namespace kelvane
