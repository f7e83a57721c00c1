// The e-mail code and browser (Google, GitHub) sign-ins of the session. Both end alike: the session
// token goes to the Secret Service, globalSuccess is set, and after a 0.8 s pause the profile is
// fetched (a placeholder, anonymous profile when that fails). Coroutine bodies change state through
// plain functions only.
#include "account_session.h"

#include "l10n.h"
#include "session_token_store.h"

namespace kelvane {

namespace {

using Kind = KVAccountError::Kind;
using namespace std::chrono_literals;

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

}  // namespace

// Serves both the code request and the sign-in. A refused sign-in (unauthorized) reads as a wrong
// code, and invalidPhone here means the e-mail address. Kinds without a case, the server's own
// text included, end in the default text.
QString KVAccountSessionModel::emailLoginErrorMessage(const KVAccountError& error) {
  switch (error.kind) {
    case Kind::smsTooFrequent: return text("desktop.login.errTooFrequent");
    case Kind::network: return text("desktop.login.errNetwork");
    case Kind::invalidPhone: return text("desktop.login.errEmailInvalid");
    case Kind::codeWrongOrExpired:
    case Kind::unauthorized: return text("desktop.login.errCodeWrong");
    default: return text("desktop.login.errDefault");
  }
}

// The wait is at least 60 s: a retryAfter of 0 or 45 gives 60, one of 90 gives 90. An absent
// devCode replaces the one of an earlier request, so no stale code stays on screen.
void KVAccountSessionModel::emailCodeSentWith(const KVSmsSendResult& sent) {
  assign(devCode_, sent.devCode, &KVAccountSessionModel::devCodeChanged);
  startCountdown(smsTicker_, sent.retryAfter > 60 ? static_cast<int>(sent.retryAfter) : 60);
  assign(emailCodeSent_, true, &KVAccountSessionModel::emailCodeSentChanged);
  setLoginMessage("desktop.login.emailSent", true);
}

// emailCodeSent_ is left as it was, so a failed resend keeps the code step open. Failures other
// than smsTooFrequent start no countdown and may be tried again at once.
void KVAccountSessionModel::emailCodeFailed(const KVAccountError& error) {
  // Too frequent: a full minute whatever the server's wait, so the step cannot be hammered.
  if (error.kind == Kind::smsTooFrequent) startCountdown(smsTicker_, 60);
  setLoginText(emailLoginErrorMessage(error), false);
}

// A running countdown blocks a resend just as busy_ does. The address is taken by value because
// the coroutine outlives the caller's argument.
QCoro::Task<> KVAccountSessionModel::sendEmailCode(QString email) {
  if (smsCountdown_ != 0 || busy_) co_return;
  QPointer<KVAccountSessionModel> self(this);
  beginSignInRequest();
  KVAccountResult<KVSmsSendResult> sent = co_await services_.client.sendEmailCode(email);
  if (!self) co_return;
  if (sent)
    emailCodeSentWith(*sent);
  else
    emailCodeFailed(sent.error());
  setBusy(false);
}

QCoro::Task<> KVAccountSessionModel::emailLogin(QString email, QString code) {
  if (busy_) co_return;
  QPointer<KVAccountSessionModel> self(this);
  beginSignInRequest();
  KVAccountResult<KVDesktopAuthResult> signedIn = co_await services_.client.emailLogin(email, code);
  if (!self) co_return;
  if (!signedIn) {
    // The code step stays on screen.
    setLoginText(emailLoginErrorMessage(signedIn.error()), false);
    setBusy(false);
    co_return;
  }
  // Saved before the pause, so the token is kept even if the session object goes away while
  // finishGlobalLogin() waits.
  if (services_.tokenStore) services_.tokenStore->save(signedIn->sessionToken);
  co_await finishGlobalLogin();
  // finishGlobalLogin() also returns normally when the session was destroyed during its waits, so
  // this has to be checked again before touching a member.
  if (!self) co_return;
  setBusy(false);
}

void KVAccountSessionModel::resetEmailStep() {
  assign(emailCodeSent_, false, &KVAccountSessionModel::emailCodeSentChanged);
  clear(devCode_, &KVAccountSessionModel::devCodeChanged);
  clear(loginMessage_, &KVAccountSessionModel::loginMessageChanged);
  stopCountdown(smsTicker_);
}

// Runs before the profile is known: the success view shows during the pause and the fetch, not
// after them.
void KVAccountSessionModel::globalLoginStarted() {
  clear(loginMessage_, &KVAccountSessionModel::loginMessageChanged);
  assign(globalSuccess_, true, &KVAccountSessionModel::globalSuccessChanged);
}

void KVAccountSessionModel::globalLoginProfile(std::optional<KVAccountEntitlement> profile) {
  // Without the profile the user is signed in all the same; the placeholder counts as anonymous.
  setAccount(profile ? std::move(profile) : std::optional<KVAccountEntitlement>(KVAccountEntitlement{}));
  stopCountdown(smsTicker_);
  clear(devCode_, &KVAccountSessionModel::devCodeChanged);
}

// Has no guard of its own: emailLogin() holds busy_ and startOAuth() holds oauthInProgress_ until
// this returns. A failed profile fetch is not reported to them.
QCoro::Task<> KVAccountSessionModel::finishGlobalLogin() {
  QPointer<KVAccountSessionModel> self(this);
  globalLoginStarted();
  // Nobody else holds this token, so the pause runs its full 800 ms; only the end of the session
  // stops the flow.
  KVCancelToken uninterrupted;
  co_await pause(*services_.scheduler, 800ms, uninterrupted);
  if (!self) co_return;
  KVAccountResult<KVAccountEntitlement> profile = co_await services_.client.entitlement();
  if (!self) co_return;
  std::optional<KVAccountEntitlement> fetched;
  if (profile) fetched = std::move(*profile);
  globalLoginProfile(std::move(fetched));
}

// --- browser ------------------------------------------------------------------------------------

void KVAccountSessionModel::beginOAuth() {
  // A KVOAuthLoopback serves one attempt, since its finished_ flag is never taken back; hence a
  // new one for each sign-in.
  assign(oauthInProgress_, true, &KVAccountSessionModel::oauthInProgressChanged);
  clear(loginMessage_, &KVAccountSessionModel::loginMessageChanged);
  if (oauthFlow_) oauthFlow_->deleteLater();
  oauthFlow_ = new KVOAuthLoopback(*services_.scheduler, services_.openBrowser, this);
}

// failure comes from the loopback, exchangeFailed from the token request after a good callback.
// With neither, the message stays untouched. The message is set before oauthInProgress_ drops, so
// a screen reacting to that signal already finds the reason.
void KVAccountSessionModel::endOAuth(const std::optional<KVOAuthError>& failure, bool exchangeFailed) {
  using OAuthKind = KVOAuthError::Kind;
  if (failure) {
    switch (failure->kind) {
      case OAuthKind::timeout: setLoginMessage("desktop.login.oauthErrorTimeout", false); break;
      case OAuthKind::stateMismatch: setLoginMessage("desktop.login.oauthErrorState", false); break;
      case OAuthKind::canceled: setLoginMessage("desktop.login.oauthErrorCanceled", false); break;
      default: setLoginMessage("desktop.login.oauthErrorGeneric", false); break;
    }
  } else if (exchangeFailed) {
    setLoginMessage("desktop.login.oauthErrorGeneric", false);
  }
  assign(oauthInProgress_, false, &KVAccountSessionModel::oauthInProgressChanged);
  if (oauthFlow_) oauthFlow_->deleteLater();
  oauthFlow_ = nullptr;
}

// Only asks the loopback to finish; startOAuth() then resumes from the event loop and cleans up
// through endOAuth(). Once the callback has come, the loopback ignores a cancel, so the token
// exchange runs on.
void KVAccountSessionModel::cancelOAuth() {
  if (oauthFlow_) oauthFlow_->cancel();
}

QCoro::Task<> KVAccountSessionModel::startOAuth(KVOAuthProvider provider) {
  if (oauthInProgress_) co_return;
  QPointer<KVAccountSessionModel> self(this);
  beginOAuth();
  QPointer<KVOAuthLoopback> flow = oauthFlow_;
  const QUrl base = services_.baseURL();
  KVOAuthResult callback = co_await flow->start(provider, base, QString::fromLatin1("api"), kOAuthTimeout);
  if (!self) co_return;
  if (!callback) {
    endOAuth(callback.error(), false);
    co_return;
  }
  // The verifier goes along with the code; the start address carried only its hash, so this pair
  // ties the exchange to the attempt begun here.
  KVAccountResult<KVDesktopAuthResult> exchanged =
      co_await services_.client.desktopToken(callback->code, callback->codeVerifier);
  if (!self) co_return;
  if (!exchanged) {
    endOAuth(std::nullopt, true);
    co_return;
  }
  if (services_.tokenStore) services_.tokenStore->save(exchanged->sessionToken);
  co_await finishGlobalLogin();
  if (!self) co_return;
  endOAuth(std::nullopt, false);
}

}  // namespace kelvane
