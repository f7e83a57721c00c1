// The session's operations on a signed-in account: nickname, avatar, phone binding with its own
// countdown, the device list and a device's sign-out, the profile refresh and deletion. Coroutine
// bodies change state through plain functions only.
#include "account_session.h"

#include "l10n.h"

namespace kelvane {

namespace {

using Kind = KVAccountError::Kind;

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }

}  // namespace

void KVAccountSessionModel::setAccountBusy(bool busy) {
  assign(accountBusy_, busy, &KVAccountSessionModel::accountBusyChanged);
}

// Pairs with setAccountBusy(false) at the end of each operation. Clearing the old message also
// makes a repeated result visible: assign() ignores an equal value, so a second "avatar updated"
// would otherwise send no signal.
void KVAccountSessionModel::beginAccountOperation() {
  setAccountBusy(true);
  clear(accountMessage_, &KVAccountSessionModel::accountMessageChanged);
}

void KVAccountSessionModel::setAccountText(QString message, bool ok) {
  assign(accountMessage_, std::optional<KVSessionMessage>(KVSessionMessage{std::move(message), ok}),
         &KVAccountSessionModel::accountMessageChanged);
}

void KVAccountSessionModel::setAccountMessage(const char* key, bool ok) { setAccountText(text(key), ok); }

bool KVAccountSessionModel::needsPhoneBinding() const { return !account_ || account_->phoneMask.trimmed().isEmpty(); }

QString KVAccountSessionModel::rebindSuccessMessage(bool wasBinding) {
  return text(wasBinding ? "desktop.account.phoneBound" : "desktop.account.phoneUpdated");
}

// A call refused by the guard leaves accountMessage_ to the operation already running. On success
// the returned profile replaces the whole kept one, not just the nickname.
QCoro::Task<bool> KVAccountSessionModel::updateNickname(QString nickname) {
  if (accountBusy_) co_return false;
  QPointer<KVAccountSessionModel> self(this);
  beginAccountOperation();
  KVAccountResult<KVAccountEntitlement> profile = co_await services_.client.updateNickname(nickname);
  if (!self) co_return false;
  const bool ok = profile.has_value();
  if (ok) {
    setAccount(std::move(*profile));
    setAccountMessage("desktop.account.nicknameUpdated", true);
  } else if (profile.error().kind == Kind::server) {
    setAccountText(profile.error().text, false);  // the server's own words
  } else {
    setAccountMessage("desktop.account.nicknameRejected", false);
  }
  // Released last, so whoever reacts to accountBusyChanged finds the new profile and the message
  // in place.
  setAccountBusy(false);
  co_return ok;
}

// Same course as updateNickname(), but a failure goes through sessionErrorMessage() and has no
// text of its own for a refusal.
QCoro::Task<bool> KVAccountSessionModel::setAvatar(qint64 index) {
  if (accountBusy_) co_return false;
  QPointer<KVAccountSessionModel> self(this);
  beginAccountOperation();
  KVAccountResult<KVAccountEntitlement> profile = co_await services_.client.setAvatar(index);
  if (!self) co_return false;
  const bool ok = profile.has_value();
  if (ok) {
    setAccount(std::move(*profile));
    setAccountMessage("desktop.account.avatarUpdated", true);
  } else {
    setAccountText(sessionErrorMessage(profile.error()), false);
  }
  setAccountBusy(false);
  co_return ok;
}

void KVAccountSessionModel::rebindCodeSent(const KVSmsSendResult& sent) {
  assign(rebindDevCode_, sent.devCode, &KVAccountSessionModel::rebindDevCodeChanged);
  // At least 60 s here too: a retryAfter of 30 gives 60, one of 120 gives 120. The ticker is
  // separate from the sign-in one, so neither wait blocks the other.
  startCountdown(rebindTicker_, sent.retryAfter > 60 ? static_cast<int>(sent.retryAfter) : 60);
  setAccountMessage("desktop.account.codeSent", true);
}

void KVAccountSessionModel::rebindCodeFailed(const KVAccountError& error) {
  switch (error.kind) {
    case Kind::smsTooFrequent:
      // Unlike the e-mail step this follows the server's wait, with a floor of one second: 0 and 1
      // both give 1, 45 gives 45. Without the floor a wait of 0 would start a countdown with
      // nothing to count.
      startCountdown(rebindTicker_, error.retryAfter < 2 ? 1 : error.retryAfter);
      setAccountMessage("desktop.session.errTooFrequent", false);
      break;
    case Kind::invalidPhone: setAccountMessage("desktop.acct.errInvalidPhone", false); break;
    case Kind::server: setAccountText(error.text, false); break;
    default: setAccountText(sessionErrorMessage(error), false); break;
  }
}

// The first test makes the countdown binding: while it is above zero no request leaves, whichever
// outcome started it.
QCoro::Task<> KVAccountSessionModel::sendRebindCode(QString phone) {
  if (rebindCountdown_ != 0 || accountBusy_) co_return;
  QPointer<KVAccountSessionModel> self(this);
  beginAccountOperation();
  KVAccountResult<KVSmsSendResult> sent = co_await services_.client.sendChangePhoneSms(phone);
  if (!self) co_return;
  if (sent)
    rebindCodeSent(*sent);
  else
    rebindCodeFailed(sent.error());
  setAccountBusy(false);
}

// The countdown is stopped because the code has served its purpose. rebindSucceeded_ stays set
// after the operation ends, until resetRebind() takes it back.
void KVAccountSessionModel::rebound(KVAccountEntitlement profile, bool wasBinding) {
  setAccount(std::move(profile));
  stopCountdown(rebindTicker_);
  assign(rebindSucceeded_, true, &KVAccountSessionModel::rebindSucceededChanged);
  setAccountText(rebindSuccessMessage(wasBinding), true);
}

QCoro::Task<bool> KVAccountSessionModel::confirmRebind(QString phone, QString code) {
  if (accountBusy_) co_return false;
  QPointer<KVAccountSessionModel> self(this);
  beginAccountOperation();
  // Chosen before the request: afterwards the profile has a number either way.
  const bool wasBinding = needsPhoneBinding();
  KVAccountResult<KVAccountEntitlement> profile = co_await services_.client.changePhone(phone, code);
  if (!self) co_return false;
  const bool ok = profile.has_value();
  if (ok) {
    rebound(std::move(*profile), wasBinding);
  } else {
    // A wrong code may come back as unauthorized. It is shown as a code error and leaves the
    // profile alone, so a mistyped code does not sign the user out.
    const Kind kind = profile.error().kind;
    if (kind == Kind::codeWrongOrExpired || kind == Kind::unauthorized)
      setAccountMessage("desktop.account.errCodeWrong", false);
    else if (kind == Kind::identifierTaken)
      setAccountMessage("desktop.account.errIdentifierTaken", false);
    else
      setAccountText(sessionErrorMessage(profile.error()), false);
  }
  setAccountBusy(false);
  co_return ok;
}

// Returns the phone form to its start. accountBusy_ is not touched, because it belongs to a
// request that may still be running.
void KVAccountSessionModel::resetRebind() {
  stopCountdown(rebindTicker_);
  clear(rebindDevCode_, &KVAccountSessionModel::rebindDevCodeChanged);
  assign(rebindSucceeded_, false, &KVAccountSessionModel::rebindSucceededChanged);
  clear(accountMessage_, &KVAccountSessionModel::accountMessageChanged);
}

void KVAccountSessionModel::clearAccountMessage() {
  clear(accountMessage_, &KVAccountSessionModel::accountMessageChanged);
}

void KVAccountSessionModel::setDevicesLoading(bool loading) {
  assign(devicesLoading_, loading, &KVAccountSessionModel::devicesLoadingChanged);
}

// The two values are assigned separately, so reloading an unchanged list sends no devicesChanged,
// even when the limit is new.
void KVAccountSessionModel::devicesLoaded(const KVDeviceListResult& list) {
  assign(devices_, list.devices, &KVAccountSessionModel::devicesChanged);
  assign(deviceLimit_, list.maxDevices, &KVAccountSessionModel::deviceLimitChanged);
}

// Guarded by devicesLoading_, not accountBusy_, so the list can load while a nickname or phone
// change runs. The failure flag is dropped at the start, so a retry takes the error off the screen
// before its answer comes.
QCoro::Task<> KVAccountSessionModel::loadDevices() {
  if (devicesLoading_) co_return;
  QPointer<KVAccountSessionModel> self(this);
  setDevicesLoading(true);
  assign(devicesFailed_, false, &KVAccountSessionModel::devicesFailedChanged);
  KVAccountResult<KVDeviceListResult> list = co_await services_.client.consoleDevices();
  if (!self) co_return;
  if (list)
    devicesLoaded(*list);
  else
    assign(devicesFailed_, true, &KVAccountSessionModel::devicesFailedChanged);  // the old list stays
  setDevicesLoading(false);
}

void KVAccountSessionModel::setRevoking(std::optional<qint64> id) {
  assign(revokingDeviceID_, id, &KVAccountSessionModel::revokingDeviceIDChanged);
}

void KVAccountSessionModel::deviceSignedOut(qint64 id) {
  // Works on a copy because assign() compares old and new: erasing in place would change the list
  // without a signal. With devices 3, 7 and 9, id 7 leaves 3 and 9; an id not in the list sends no
  // devicesChanged but still sets the message.
  std::vector<KVDeviceInfo> remaining = devices_;
  std::erase_if(remaining, [id](const KVDeviceInfo& device) { return device.id == id; });
  assign(devices_, std::move(remaining), &KVAccountSessionModel::devicesChanged);
  setAccountMessage("desktop.device.signOutDone", true);
}

// revokingDeviceID_ is both the guard and the mark of the row in progress, so one device is signed
// out at a time. After success the row is removed locally and the list is not fetched again.
QCoro::Task<bool> KVAccountSessionModel::revokeDevice(KVDeviceInfo device) {
  if (revokingDeviceID_) co_return false;
  QPointer<KVAccountSessionModel> self(this);
  const qint64 id = device.id;
  setRevoking(id);
  KVAccountResult<void> done = co_await services_.client.revokeDevice(id);
  if (!self) co_return false;
  const bool ok = done.has_value();
  if (ok)
    deviceSignedOut(id);
  else
    setAccountMessage("desktop.device.signOutFailed", false);
  setRevoking(std::nullopt);
  co_return ok;
}

// A silent refresh: no busy flag and no message, and a failure leaves the profile as it was.
QCoro::Task<> KVAccountSessionModel::refreshAccount() {
  QPointer<KVAccountSessionModel> self(this);
  KVAccountResult<KVAccountEntitlement> profile = co_await services_.client.entitlement();
  if (!self) co_return;
  if (profile) setAccount(std::move(*profile));
}

// An empty return means the account was deleted, or that the session object went away while
// waiting. A call meeting a running operation gets the generic text and sends nothing.
QCoro::Task<std::optional<QString>> KVAccountSessionModel::deleteAccount() {
  if (accountBusy_) co_return sessionErrorMessage(std::nullopt);
  QPointer<KVAccountSessionModel> self(this);
  setAccountBusy(true);
  clear(accountMessage_, &KVAccountSessionModel::accountMessageChanged);
  KVAccountResult<void> deleted = co_await services_.client.deleteAccount();
  if (!self) co_return std::nullopt;
  // The local sign-out happens only once the server has confirmed. After a failure the profile,
  // the cookies and the token all stay, so the user can try again.
  std::optional<QString> failure;
  if (deleted)
    clearSignedIn();
  else
    failure = sessionErrorMessage(deleted.error());
  setAccountBusy(false);
  co_return failure;
}

}  // namespace kelvane
