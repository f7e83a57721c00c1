// The sign-in endpoints: captcha, codes, phone, WeChat, e-mail and browser-token sign-in, the user
// and profile fetches, sign-out; and the live record that joins them with the management endpoints.
#include "account_client.h"

#include "account_wire.h"

namespace kelvane {

namespace {

using namespace account_wire;
using Kind = KVAccountError::Kind;

const QString kGet = QString::fromUtf8("GET");
const QString kPost = QString::fromUtf8("POST");
// Braced lists stay out of the coroutines below: GCC 12 cannot place their arrays in a coroutine
// frame.
const OwnStatuses kUnauthorized{{{401, Kind::unauthorized}}, false};
const OwnStatuses kWechatUnavailable{{{501, Kind::wechatUnavailable}}, false};
const OwnStatuses kCodeWrong{{{401, Kind::codeWrongOrExpired}}, false};
const KVHeaderList kDesktopClient{{"X-Kelvane-Client", "desktop"}};

// The members every sign-in request ends with, read anew for each request.
void addInstallation(QJsonObject& body, const KVAccountIdentity& identity) {
  // The identity's functions are called here, so both must be set: calling an empty std::function
  // throws. insert() replaces a member of the same name, so these values win over ones already in
  // the body.
  body.insert(QString::fromUtf8("install_id"), identity.installId());
  body.insert(QString::fromUtf8("device_name"), identity.deviceName());
  body.insert(QString::fromUtf8("platform"), QString::fromLatin1(kAccountPlatform));
}

// The reply of a phone sign-in: "user" (its "phone_mask" required) and "account".
std::optional<KVLoggedInUser> loginReply(const QByteArray& body) {
  std::optional<Members> members = objectOf(body);
  if (!members) return std::nullopt;
  Members user = members->userWithAccount();
  KVLoggedInUser result{user.integer("id"), user.string("phone_mask"), user.optionalString("nickname"),
                        user.optionalString("avatar")};
  // `user` is a reader of its own, so both are asked before the result is handed out.
  if (!members->ok() || !user.ok()) return std::nullopt;
  return result;
}

// The reply of the e-mail sign-in and the token exchange. The e-mail mask wins over the phone
// mask; a missing "session_token" fails, an empty one is a token.
std::optional<KVDesktopAuthResult> desktopAuthReply(const QByteArray& body) {
  std::optional<Members> members = objectOf(body);
  if (!members) return std::nullopt;
  const std::optional<QString> token = members->optionalString("session_token");
  Members user = members->userWithAccount();
  KVLoggedInUser signedIn{user.integer("id"), {}, {}, {}};
  const std::optional<QString> emailMask = user.optionalString("email_mask");
  const std::optional<QString> phoneMask = user.optionalString("phone_mask");
  // Presence decides, not content: an "email_mask" of "" beside a filled "phone_mask" gives an
  // empty mask. With neither there the mask is empty as well, and the sign-in still succeeds.
  signedIn.phoneMask = emailMask ? *emailMask : phoneMask.value_or(QString());
  signedIn.nickname = user.optionalString("nickname");
  signedIn.avatar = user.optionalString("avatar");
  // The token is read as optional, so its absence has to be refused here separately.
  if (!members->ok() || !user.ok() || !token) return std::nullopt;
  return KVDesktopAuthResult{*token, std::move(signedIn)};
}

// A WeChat poll: its status word decides, exactly as written; "success" needs both the user and
// the account, and every other word counts as expired.
std::optional<KVWechatCheckResult> wechatCheckReply(const QByteArray& body) {
  std::optional<Members> members = objectOf(body);
  if (!members) return std::nullopt;
  const QString status = members->string("status");
  std::optional<Members> user = members->optionalObject("user");
  std::optional<Members> account = members->optionalObject("account");
  std::optional<KVLoggedInUser> signedIn;
  std::optional<qint64> accountId;
  if (user) {
    // Unlike in the phone sign-in, the mask may be missing here and then reads as empty.
    signedIn = KVLoggedInUser{user->integer("id"), user->optionalString("phone_mask").value_or(QString()),
                              user->optionalString("nickname"), user->optionalString("avatar")};
    // The user and the account are checked before the status word is looked at, so a malformed one
    // fails even a "pending" poll.
    if (!user->ok()) return std::nullopt;
  }
  if (account) {
    accountId = account->integer("id");
    if (!account->ok()) return std::nullopt;
  }
  // This check stands before the comparisons; after them, a status that could not be read would
  // pass for an expired code instead of an undecodable reply.
  if (!members->ok()) return std::nullopt;
  if (status == QLatin1String("pending")) return KVWechatCheckResult{KVWechatCheckResult::Pending{}};
  if (status == QLatin1String("scanned")) return KVWechatCheckResult{KVWechatCheckResult::Scanned{}};
  // A "success" with a user but no account falls through to the last line and is reported as
  // expired.
  if (status == QLatin1String("success") && signedIn && accountId)
    return KVWechatCheckResult{KVWechatCheckResult::Success{*signedIn, *accountId}};
  return KVWechatCheckResult{KVWechatCheckResult::Expired{}};
}

std::optional<KVCaptchaChallenge> captchaReply(const QByteArray& body) {
  std::optional<Members> members = objectOf(body);
  if (!members) return std::nullopt;
  KVCaptchaChallenge challenge{members->string("captcha_id"), members->string("image")};
  // The challenge is filled before its reads are checked, so it may only leave the function once
  // ok() holds. The image text is passed on as received.
  return members->ok() ? std::optional(challenge) : std::nullopt;
}

std::optional<KVLoggedInUser> meUserReply(const QByteArray& body) {
  std::optional<MeReply> me = decodeMe(body);
  // Only the user is kept; whatever else the decoded reply holds is dropped.
  return me ? std::optional(me->user) : std::nullopt;
}

std::optional<KVWechatQrCode> qrcodeReply(const QByteArray& body) {
  std::optional<Members> members = objectOf(body);
  if (!members) return std::nullopt;
  // This endpoint spells its members "qrCodeUrl" and "expiresIn", unlike the underscored names of
  // the other replies here.
  KVWechatQrCode code{members->string("ticket"), members->string("qrCodeUrl"), members->integer("expiresIn")};
  return members->ok() ? std::optional(code) : std::nullopt;
}

// The captcha members only when given.
QJsonObject smsSendBody(const QString& phone, const std::optional<QString>& captchaId,
                        const std::optional<QString>& captchaCode) {
  // The purpose tells this request from the phone change, which posts to the same path with
  // "change_phone".
  QJsonObject body{{QString::fromUtf8("phone"), phone}, {QString::fromUtf8("purpose"), QString::fromUtf8("login")}};
  // The two members are independent, and a given but empty text is still written.
  if (captchaId) body.insert(QString::fromUtf8("captcha_id"), *captchaId);
  if (captchaCode) body.insert(QString::fromUtf8("captcha_code"), *captchaCode);
  return body;
}

// The query reads ticket, install_id, device_name, platform, in this order.
QString wechatCheckPath(const KVAccountIdentity& identity, const QString& ticket) {
  // A GET carries no body here, so the installation's members travel in the query under the names
  // addInstallation uses. The send functions expect the query already encoded, which is why the
  // path is built by pathWithQuery.
  return pathWithQuery(QString::fromUtf8("/auth/wechat/check"),
                       {{QString::fromUtf8("ticket"), ticket},
                        {QString::fromUtf8("install_id"), identity.installId()},
                        {QString::fromUtf8("device_name"), identity.deviceName()},
                        {QString::fromUtf8("platform"), QString::fromLatin1(kAccountPlatform)}});
}

// A sign-in request's body with the installation's members.
QByteArray signInBody(QJsonObject body, const KVAccountIdentity& identity) {
  addInstallation(body, identity);
  return compact(body);
}

// Any reply completes the sign-out.
KVAccountTask<void> signOut(WirePtr wire) {
  // `wire` is a by-value parameter and so lives in the coroutine frame, which keeps the Wire alive
  // across this suspension even if the client record is gone by then.
  const KVAccountReply reply = co_await wire->send(kPost, QString::fromUtf8("/auth/logout"), std::nullopt);
  if (!reply) co_return std::unexpected(reply.error());
  co_return {};
}

}  // namespace

KVAccountClient KVAccountClient::live(KVAccountSend send, KVAccountSendWithHeaders sendWithHeaders,
                                      KVAccountIdentity identity) {
  // One immutable Wire serves the whole record. The operations each hold a share of it, so copies
  // of the client, or of a single operation, stay usable after the original is destroyed.
  const WirePtr wire =
      std::make_shared<const Wire>(Wire{std::move(send), std::move(sendWithHeaders), std::move(identity)});
  KVAccountClient client;
  // The lambdas here are plain functions that return a task made elsewhere. If one became a
  // coroutine itself, its captures would live in the closure and not in the frame, and would
  // dangle should the closure be destroyed while it is suspended.
  client.captcha = [wire] { return exchange(wire, kGet, QString::fromUtf8("/auth/captcha"), {}, captchaReply); };
  client.sendSms = [wire](QString phone, std::optional<QString> id, std::optional<QString> code) {
    return codeRequest(wire, QString::fromUtf8("/auth/sms/send"), smsSendBody(phone, id, code));
  };
  client.login = [wire](QString phone, QString code) {
    return exchange(
        wire, kPost, QString::fromUtf8("/auth/login"),
        signInBody({{QString::fromUtf8("phone"), phone}, {QString::fromUtf8("code"), code}}, wire->identity),
        loginReply);
  };
  // A 401 means here that the user is not signed in; fromReply alone would call it a wrong or
  // expired code.
  client.me = [wire] { return exchange(wire, kGet, QString::fromUtf8("/auth/me"), {}, meUserReply, kUnauthorized); };
  client.entitlement = [wire] { return fetchEntitlement(wire); };
  client.logout = [wire] { return signOut(wire); };
  client.wechatQrcode = [wire] {
    return exchange(wire, kGet, QString::fromUtf8("/auth/wechat/qrcode"), {}, qrcodeReply, kWechatUnavailable);
  };
  client.wechatCheck = [wire](QString ticket) {
    // The path is built inside the call, so each poll reports the installation's current values.
    return exchange(wire, kGet, wechatCheckPath(wire->identity, ticket), {}, wechatCheckReply);
  };
  client.sendEmailCode = [wire](QString email) {
    return codeRequest(
        wire, QString::fromUtf8("/auth/email/code"),
        {{QString::fromUtf8("email"), email}, {QString::fromUtf8("purpose"), QString::fromUtf8("login")}});
  };
  // The one request with a header of its own.
  client.emailLogin = [wire](QString email, QString code) {
    return exchange(
        wire, kPost, QString::fromUtf8("/auth/email/login"),
        signInBody({{QString::fromUtf8("email"), email}, {QString::fromUtf8("code"), code}}, wire->identity),
        desktopAuthReply, {}, kDesktopClient);
  };
  client.desktopToken = [wire](QString code, QString verifier) {
    return exchange(
        wire, kPost, QString::fromUtf8("/auth/desktop/token"),
        signInBody({{QString::fromUtf8("code"), code}, {QString::fromUtf8("code_verifier"), verifier}}, wire->identity),
        desktopAuthReply, kCodeWrong);
  };
  // Fills the remaining operations, from updateNickname to revokeDevice. Without this call they
  // would be empty functions, which throw when called.
  addManagementOperations(client, wire);
  return client;
}

KVAccountClient KVAccountClient::live() {
  // accountSend is wrapped in lambdas because default arguments are lost when a function is stored
  // in a std::function. Called by name, it still gets apiBaseURL, and in the first form the empty
  // header list.
  return live(
      [](QString method, QString path, std::optional<QByteArray> body) {
        return accountSend(std::move(method), std::move(path), std::move(body));
      },
      [](QString method, QString path, std::optional<QByteArray> body, KVHeaderList headers) {
        return accountSend(std::move(method), std::move(path), std::move(body), std::move(headers));
      });
}

}  // namespace kelvane
