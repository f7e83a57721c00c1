// The account endpoints of the API server as one record of operations: codes, captcha and sign-in
// (phone, WeChat, e-mail, browser token), the profile with its unread-count hand-off, sign-out,
// profile and binding changes, the device list and deletion. Each operation sends one request (a
// profile change two: the change, then the profile), accepts status 200 only and decodes the reply
// strictly; anything else is a KVAccountError. The session holds one live record; tests may build
// one of their own.
#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <optional>

#include "account_error.h"
#include "account_records.h"
#include "account_transport.h"

namespace kelvane {

template <class T>
using KVAccountResult = std::expected<T, KVAccountError>;
template <class T>
using KVAccountTask = QCoro::Task<KVAccountResult<T>>;

// The transport's two forms with the base address bound: method, path (query already encoded),
// optional body; the second with extra headers.
using KVAccountSend = std::function<QCoro::Task<KVAccountReply>(QString, QString, std::optional<QByteArray>)>;
using KVAccountSendWithHeaders =
    std::function<QCoro::Task<KVAccountReply>(QString, QString, std::optional<QByteArray>, KVHeaderList)>;

// What the sign-in requests report about this installation, read anew for every request.
struct KVAccountIdentity {
  std::function<QString()> installId;   // appInstallIdentifier
  std::function<QString()> deviceName;  // localDeviceName
  static KVAccountIdentity live();
};

// The platform word the sign-in requests report.
inline constexpr const char* kAccountPlatform = "linux-x64";

struct KVAccountClient {
  // Sign-in.
  std::function<KVAccountTask<KVCaptchaChallenge>()> captcha;
  // The captcha members are written only when given.
  std::function<KVAccountTask<KVSmsSendResult>(QString phone, std::optional<QString> captchaId,
                                               std::optional<QString> captchaCode)>
      sendSms;
  std::function<KVAccountTask<KVLoggedInUser>(QString phone, QString code)> login;
  std::function<KVAccountTask<KVLoggedInUser>()> me;
  // The profile; an "unread_count" in the reply is posted as kUnreadCountFetched ({"count": n}),
  // queued to the application's thread.
  std::function<KVAccountTask<KVAccountEntitlement>()> entitlement;
  // Completes on any reply; only a request that got none fails.
  std::function<KVAccountTask<void>()> logout;
  std::function<KVAccountTask<KVWechatQrCode>()> wechatQrcode;
  std::function<KVAccountTask<KVWechatCheckResult>(QString ticket)> wechatCheck;
  std::function<KVAccountTask<KVSmsSendResult>(QString email)> sendEmailCode;
  std::function<KVAccountTask<KVDesktopAuthResult>(QString email, QString code)> emailLogin;
  std::function<KVAccountTask<KVDesktopAuthResult>(QString code, QString codeVerifier)> desktopToken;
  // Profile, binding, devices and deletion. A change answered 200 returns the profile fetched
  // after it (entitlement), or that fetch's error.
  std::function<KVAccountTask<KVAccountEntitlement>(QString nickname)> updateNickname;
  std::function<KVAccountTask<KVAccountEntitlement>(qint64 index)> setAvatar;
  std::function<KVAccountTask<KVSmsSendResult>(QString phone)> sendChangePhoneSms;
  std::function<KVAccountTask<KVAccountEntitlement>(QString phone, QString code)> changePhone;
  std::function<KVAccountTask<KVSmsSendResult>(QString email)> sendChangeEmailCode;
  std::function<KVAccountTask<KVAccountEntitlement>(QString email, QString code)> changeEmail;
  std::function<KVAccountTask<void>()> deleteAccount;
  std::function<KVAccountTask<KVDeviceListResult>()> consoleDevices;
  std::function<KVAccountTask<void>(qint64 deviceId)> revokeDevice;

  static KVAccountClient live(KVAccountSend send, KVAccountSendWithHeaders sendWithHeaders,
                              KVAccountIdentity identity = KVAccountIdentity::live());
  // Over accountSend and apiBaseURL, as the program uses it.
  static KVAccountClient live();
};

}  // namespace kelvane
