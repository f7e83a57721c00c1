// The session's state, its construction, the revoked handler, the start-up refresh, the code
// countdowns, phone and WeChat sign-in and sign-out. Coroutine bodies here keep string literals and
// braced lists out (GCC 12 mishandles them in a coroutine frame) and take each awaited value into a
// named variable first.
#include "account_session.h"

#include <QDesktopServices>

#include "api_cookie_jar.h"
#include "api_transport.h"
#include "l10n.h"
#include "log.h"
#include "notification_hub.h"
#include "session_token_store.h"

namespace kelvane {

namespace {

using Kind = KVAccountError::Kind;
using namespace std::chrono_literals;

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

// The shortest wait a successful code send starts.
constexpr int kCodeWait = 60;

}  // namespace

// The token store is a function-local static, created on the first call and shared by each later
// one, so the pointer put in tokenStore stays valid however long a session keeps it. A caller may
// replace single members before handing the services to a session, as the probe does with its own
// store and browser opener.
KVAccountSessionServices KVAccountSessionServices::live() {
  static SecretServiceTokenStore tokenStore;
  KVAccountSessionServices services;
  services.client = KVAccountClient::live();
  services.scheduler = &Scheduler::system();
  services.preferences = &Preferences::standard;
  services.tokenStore = &tokenStore;
  services.clearCookies = &clearApiCookies;
  services.baseURL = &apiBaseURL;
  services.openBrowser = [](const QUrl& address) { return QDesktopServices::openUrl(address); };
  return services;
}

KVAccountSessionModel::KVAccountSessionModel(KVAccountSessionServices services, QObject* parent)
    : KVAccountSession(parent), services_(std::move(services)) {
  // The stored profile goes straight into account_ without the change signal, so isSignedIn()
  // already answers from the last run's profile when the constructor returns, before any request
  // is made.
  account_ = loadStoredProfile(services_.preferences());
  // Posted from any thread; the hub runs this on the session's thread, and not after it is gone.
  NotificationHub::shared().observe(QString::fromLatin1(kSessionRevoked), this,
                                    [this](const QVariant&) { handleSessionRevoked(); });
}

// A QPointer to this object is cleared only in the QObject base destructor, after this body. A
// flow woken by these cancels must therefore test its token before it trusts its session pointer,
// and the flows' checks are written in that order.
KVAccountSessionModel::~KVAccountSessionModel() {
  // Sleeping flows wake and end now; flows waiting on a reply find the session gone when it comes.
  if (smsTicker_.task) smsTicker_.task->cancel();
  if (rebindTicker_.task) rebindTicker_.task->cancel();
  if (wechatTask_) wechatTask_->cancel();
}

// An anonymous profile counts as signed out even though account_ holds a value, so a test of
// account_ alone is not the same question.
bool KVAccountSessionModel::isSignedIn() const { return account_ && !account_->isAnonymous(); }

// handleSessionRevoked raises this flag, and a later sign-in by phone or WeChat does not lower it;
// it stays up until this is called.
void KVAccountSessionModel::clearSessionRevoked() {
  assign(sessionRevoked_, false, &KVAccountSessionModel::sessionRevokedChanged);
}

QString KVAccountSessionModel::sessionErrorMessage(const std::optional<KVAccountError>& error) {
  if (error) return error->message();
  return text("desktop.session.genericError");
}

void KVAccountSessionModel::setAccount(std::optional<KVAccountEntitlement> profile) {
  Preferences preferences = services_.preferences();
  // Storing has to come first, because the assignment after it moves the profile away.
  storeProfile(preferences, profile);
  assign(account_, std::move(profile), &KVAccountSessionModel::accountChanged);
}

void KVAccountSessionModel::setLoginText(QString message, bool ok) {
  assign(loginMessage_, std::optional<KVSessionMessage>(KVSessionMessage{std::move(message), ok}),
         &KVAccountSessionModel::loginMessageChanged);
}

void KVAccountSessionModel::setLoginMessage(const char* key, bool ok) { setLoginText(text(key), ok); }

void KVAccountSessionModel::handleSessionRevoked() {
  // A second notice, or one that arrives after a sign-out, finds no real account and stops here.
  // That keeps sessionRevoked from being raised for a user who is already signed out.
  if (!account_ || account_->isAnonymous()) return;
  appLog(KVLogLevel::warn, QStringLiteral("本设备会话被其他设备顶下线，转为免登录态"), QStringLiteral("account"));
  setAccount(std::nullopt);
  clear(loginMessage_, &KVAccountSessionModel::loginMessageChanged);
  assign(emailCodeSent_, false, &KVAccountSessionModel::emailCodeSentChanged);
  assign(globalSuccess_, false, &KVAccountSessionModel::globalSuccessChanged);
  assign(devices_, std::vector<KVDeviceInfo>(), &KVAccountSessionModel::devicesChanged);
  // Raised last, so whoever reacts to it finds the account, the messages and the device list
  // already emptied.
  assign(sessionRevoked_, true, &KVAccountSessionModel::sessionRevokedChanged);
}

// Coroutine bodies change state through these plain functions only.
void KVAccountSessionModel::setBusy(bool busy) { assign(busy_, busy, &KVAccountSessionModel::busyChanged); }

// Each flow that calls this must end in setBusy(false) while the session lives; otherwise busy_
// stays set and sendLoginCode and login return at once from then on.
void KVAccountSessionModel::beginSignInRequest() {
  setBusy(true);
  clear(loginMessage_, &KVAccountSessionModel::loginMessageChanged);
}

void KVAccountSessionModel::setCaptcha(KVCaptchaChallenge challenge) {
  assign(captcha_, std::optional<KVCaptchaChallenge>(std::move(challenge)), &KVAccountSessionModel::captchaChanged);
}

void KVAccountSessionModel::phoneCodeSent(const KVSmsSendResult& sent) {
  assign(devCode_, sent.devCode, &KVAccountSessionModel::devCodeChanged);
  // The server can lengthen the wait but not shorten it: a retryAfter of 30 still counts down from
  // 60, one of 90 counts from 90.
  startCountdown(smsTicker_, sent.retryAfter > kCodeWait ? static_cast<int>(sent.retryAfter) : kCodeWait);
  clear(loginMessage_, &KVAccountSessionModel::loginMessageChanged);
}

void KVAccountSessionModel::phoneSignedIn() {
  // Stopping the countdown also puts its value back to 0, so the wait from the last code does not
  // block sendLoginCode after a later sign-out.
  stopCountdown(smsTicker_);
  clear(captcha_, &KVAccountSessionModel::captchaChanged);
  clear(devCode_, &KVAccountSessionModel::devCodeChanged);
  setLoginMessage("desktop.session.loginSuccessPro", true);
}

void KVAccountSessionModel::setWechat(WechatState state) {
  assign(wechatState_, state, &KVAccountSessionModel::wechatStateChanged);
}

// --- countdowns --------------------------------------------------------------------------------

void KVAccountSessionModel::stopCountdown(Countdown& countdown) {
  // The running coroutine holds its own copy of the token, so resetting the optional alone would
  // leave it counting; the cancel is what ends it.
  if (countdown.task) countdown.task->cancel();
  countdown.task.reset();
  assign(this->*countdown.value, 0, countdown.signal);
}

void KVAccountSessionModel::tick(Countdown& countdown) {
  assign(this->*countdown.value, this->*countdown.value - 1, countdown.signal);
}

void KVAccountSessionModel::startCountdown(Countdown& countdown, int seconds) {
  // The old ticker has to end first, or two coroutines would lower the same value and the wait
  // would run at double speed.
  stopCountdown(countdown);
  // Set before tickCountdown is called, because that coroutine runs at once up to its first pause
  // and would end immediately on a value of 0. A negative wait becomes 0.
  assign(this->*countdown.value, std::max(seconds, 0), countdown.signal);
  KVCancelToken token;
  countdown.task = token;
  tickCountdown(QPointer<KVAccountSessionModel>(this), &countdown, token);
}

// Counts one step a second: from 3 it pauses three times, leaves 2, 1 and 0, and ends. The
// countdown pointer leads into the session object, so it may be followed only after self has been
// found alive.
QCoro::Task<> KVAccountSessionModel::tickCountdown(QPointer<KVAccountSessionModel> self, Countdown* countdown,
                                                   KVCancelToken token) {
  while (self && !token.cancelled() && self.data()->*countdown->value > 0) {
    co_await pause(*self->services_.scheduler, 1s, token);
    // A cancelled pause returns early. Without this check the old ticker would take one second off
    // the countdown that replaced it.
    if (token.cancelled() || !self) co_return;
    self->tick(*countdown);
  }
}

// --- start-up and phone sign-in -----------------------------------------------------------------

QCoro::Task<> KVAccountSessionModel::restoreSession() {
  // With no kept profile there is nothing to refresh, and no request is sent.
  if (!account_) co_return;
  QPointer<KVAccountSessionModel> self(this);
  KVAccountResult<KVAccountEntitlement> profile = co_await services_.client.entitlement();
  if (!self) co_return;
  if (profile) {
    setAccount(std::move(*profile));
  } else if (profile.error().kind == Kind::unauthorized) {
    // Only a refusal for want of a session drops the kept profile. Other failures, such as an
    // unreachable server, are logged and leave the user signed in with the stored data.
    setAccount(std::nullopt);
  } else {
    const KVAccountError& error = profile.error();
    appLog(KVLogLevel::warn,
           QStringLiteral("启动时刷新账号资料失败，保留本机资料：%1（status=%2 %3）")
               .arg(error.message())
               .arg(error.status)
               .arg(error.text),
           QStringLiteral("account"));
  }
}

QCoro::Task<> KVAccountSessionModel::refreshCaptcha() {
  QPointer<KVAccountSessionModel> self(this);
  KVAccountResult<KVCaptchaChallenge> challenge = co_await services_.client.captcha();
  if (!self) co_return;
  if (challenge)
    setCaptcha(std::move(*challenge));
  else
    setLoginText(sessionErrorMessage(challenge.error()), false);
}

QCoro::Task<> KVAccountSessionModel::sendLoginCode(QString phone, QString captchaCode) {
  // Refused silently while a wait is running or another sign-in request is open; no message is set
  // and the captcha stays as it is.
  if (smsCountdown_ != 0 || busy_) co_return;
  QPointer<KVAccountSessionModel> self(this);
  beginSignInRequest();
  std::optional<QString> captchaId;
  // The captcha's id is sent whenever one is on screen, even if the user typed nothing; the answer
  // is sent only when it is not empty.
  if (captcha_) captchaId = captcha_->captchaId;
  std::optional<QString> typed;
  if (!captchaCode.isEmpty()) typed = captchaCode;
  KVAccountResult<KVSmsSendResult> sent = co_await services_.client.sendSms(phone, captchaId, typed);
  if (!self) co_return;
  if (sent) {
    phoneCodeSent(*sent);
  } else {
    const KVAccountError error = sent.error();
    if (error.kind == Kind::smsTooFrequent) {
      // The server's own wait is used here without the 60 second minimum: 30 stays 30, while 0 or
      // a negative value becomes 1.
      startCountdown(smsTicker_, error.retryAfter < 2 ? 1 : error.retryAfter);
      setLoginMessage("desktop.session.errTooFrequent", false);
    } else if (error.kind == Kind::captchaRequired || error.kind == Kind::captchaWrong) {
      // The new captcha is on screen before the message and before busy clears.
      co_await refreshCaptcha();
      // The session may have gone during the nested await too. If the captcha request failed, the
      // message it set is replaced by the one chosen below.
      if (!self) co_return;
      if (error.kind == Kind::captchaRequired)
        setLoginMessage("desktop.session.errCaptchaFirst", false);
      else
        setLoginText(error.message(), false);
    } else {
      setLoginText(sessionErrorMessage(error), false);
    }
  }
  setBusy(false);
}

// Signing in takes two requests, the code and then the profile, and account_ changes only when
// both succeed. An error from either ends up in failure and is shown the same way.
QCoro::Task<> KVAccountSessionModel::login(QString phone, QString code) {
  if (busy_) co_return;
  QPointer<KVAccountSessionModel> self(this);
  beginSignInRequest();
  KVAccountResult<KVLoggedInUser> signedIn = co_await services_.client.login(phone, code);
  if (!self) co_return;
  std::optional<KVAccountError> failure;
  if (signedIn) {
    KVAccountResult<KVAccountEntitlement> profile = co_await services_.client.entitlement();
    if (!self) co_return;
    if (profile)
      setAccount(std::move(*profile));
    else
      failure = profile.error();
  } else {
    failure = signedIn.error();
  }
  if (failure) {
    setLoginText(sessionErrorMessage(failure), false);
  } else {
    phoneSignedIn();
  }
  setBusy(false);
}

// --- WeChat -------------------------------------------------------------------------------------

void KVAccountSessionModel::cancelWechatLogin() {
  // Only the flow is stopped; the state and picture last shown remain until startWechatLogin
  // resets them.
  if (wechatTask_) wechatTask_->cancel();
  wechatTask_.reset();
}

void KVAccountSessionModel::showWechatCode(const QString& pictureAddress) {
  const QUrl picture(pictureAddress, QUrl::StrictMode);
  std::optional<QUrl> address;
  // An empty or malformed address leaves no picture, yet the state still becomes pending and
  // polling goes on.
  if (picture.isValid() && !pictureAddress.isEmpty()) address = picture;
  assign(wechatQrURL_, address, &KVAccountSessionModel::wechatQrURLChanged);
  setWechat(WechatState::pending);
}

void KVAccountSessionModel::startWechatLogin() {
  // The earlier flow must be cancelled before the state is reset, or its next reply could
  // overwrite the new flow's state.
  cancelWechatLogin();
  assign(wechatState_, WechatState::loading, &KVAccountSessionModel::wechatStateChanged);
  clear(wechatQrURL_, &KVAccountSessionModel::wechatQrURLChanged);
  KVCancelToken token;
  wechatTask_ = token;
  runWechat(QPointer<KVAccountSessionModel>(this), token);
}

QCoro::Task<> KVAccountSessionModel::runWechat(QPointer<KVAccountSessionModel> self, KVCancelToken token) {
  if (!self) co_return;
  // The client is copied into the coroutine and the scheduler held by reference, so neither is
  // reached through the session after an await. The scheduler itself must outlive the flow.
  KVAccountClient client = self->services_.client;
  Scheduler& scheduler = *self->services_.scheduler;
  KVAccountResult<KVWechatQrCode> code = co_await client.wechatQrcode();
  if (token.cancelled() || !self) co_return;
  if (!code) {
    // Without a ticket there is nothing to poll, so this failure ends the flow, unlike a failed
    // poll further down.
    self->setWechat(WechatState::unavailable);
    co_return;
  }
  self->showWechatCode(code->qrCodeURL);
  // No limit and no time-out of our own: the server says when the code expired.
  for (;;) {
    co_await pause(scheduler, 1500ms, token);
    if (token.cancelled() || !self) co_return;
    KVAccountResult<KVWechatCheckResult> check = co_await client.wechatCheck(code->ticket);
    if (token.cancelled() || !self) co_return;
    if (!check) continue;  // a failed poll is not the user's concern; the next one may answer
    const auto& state = check->state;
    if (std::holds_alternative<KVWechatCheckResult::Pending>(state)) {
      self->setWechat(WechatState::pending);
    } else if (std::holds_alternative<KVWechatCheckResult::Scanned>(state)) {
      self->setWechat(WechatState::scanned);
    } else if (std::holds_alternative<KVWechatCheckResult::Expired>(state)) {
      self->setWechat(WechatState::expired);
      co_return;
    } else {
      // Success is whatever is left after the three tests above, so a new kind of state would need
      // its own branch before this one.
      self->setWechat(WechatState::success);
      // The pause runs out even when the flow is cancelled meanwhile: the sign-in has happened.
      KVCancelToken uninterrupted;
      co_await pause(scheduler, 800ms, uninterrupted);
      if (!self) co_return;
      KVAccountResult<KVAccountEntitlement> profile = co_await client.entitlement();
      if (!self) co_return;
      if (profile) self->setAccount(std::move(*profile));
      co_return;
    }
  }
}

// --- sign-out -----------------------------------------------------------------------------------

void KVAccountSessionModel::clearSignedIn() {
  // The cookie and the token go as well: a failed sign-out request must not leave requests
  // carrying the session while the user looks signed out.
  if (services_.clearCookies) services_.clearCookies();
  // Either service may be absent, in which case that part of the clearing is skipped.
  if (services_.tokenStore) services_.tokenStore->clear();
  setAccount(std::nullopt);
  clear(loginMessage_, &KVAccountSessionModel::loginMessageChanged);
  assign(emailCodeSent_, false, &KVAccountSessionModel::emailCodeSentChanged);
  assign(globalSuccess_, false, &KVAccountSessionModel::globalSuccessChanged);
  assign(devices_, std::vector<KVDeviceInfo>(), &KVAccountSessionModel::devicesChanged);
  assign(deviceLimit_, qint64(5), &KVAccountSessionModel::deviceLimitChanged);
  assign(devicesFailed_, false, &KVAccountSessionModel::devicesFailedChanged);
}

QCoro::Task<> KVAccountSessionModel::logout() {
  QPointer<KVAccountSessionModel> self(this);
  // The request goes out while the cookie and token are still there, since they carry the session
  // to be ended. Until the reply comes, the user still counts as signed in.
  KVAccountResult<void> done = co_await services_.client.logout();
  (void)done;  // signed out here whatever the server said
  if (!self) co_return;
  clearSignedIn();
}

}  // namespace kelvane
