/*
 * Turns a refused reply into an error value, and an error value into the text the user reads. The
 * two directions meet in the `server` kind: fromReply settles its text at once, from the reply or
 * from the string table, and message() returns it unchanged. The other kinds are looked up in the
 * string table when message() is called, with `network` putting its reason into the text.
 */
#include "account_error.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

#include "l10n.h"

namespace kelvane {

namespace {

// The string "message" of a JSON object body; none for anything else.
std::optional<QString> replyMessage(const QByteArray& body) {
  // A body that does not parse gives a null document, which is not an object, so a parse failure
  // ends here too.
  const QJsonDocument document = QJsonDocument::fromJson(body);
  if (!document.isObject()) return std::nullopt;
  const QJsonValue message = document.object().value(QLatin1String("message"));
  if (!message.isString()) return std::nullopt;
  return message.toString();
}

}  // namespace

QString KVAccountError::message() const {
  using l10n::localizedString;
  switch (kind) {
    case Kind::server: return text;
    case Kind::network: return localizedString(QStringLiteral("desktop.acct.errNetwork"), {text});
    case Kind::smsTooFrequent: return localizedString(QStringLiteral("desktop.acct.errSmsTooFrequent"));
    case Kind::invalidPhone: return localizedString(QStringLiteral("desktop.acct.errInvalidPhone"));
    case Kind::captchaRequired: return localizedString(QStringLiteral("desktop.acct.errCaptchaRequired"));
    case Kind::captchaWrong: return localizedString(QStringLiteral("desktop.acct.errCaptchaWrong"));
    case Kind::codeWrongOrExpired: return localizedString(QStringLiteral("desktop.acct.errCodeWrong"));
    case Kind::unauthorized: return localizedString(QStringLiteral("desktop.acct.errUnauthorized"));
    case Kind::wechatUnavailable: return localizedString(QStringLiteral("desktop.acct.errWechatUnavailable"));
    case Kind::identifierTaken: return localizedString(QStringLiteral("desktop.acct.errIdentifierTaken"));
    case Kind::decode: return localizedString(QStringLiteral("desktop.acct.errDecode"));
  }
  return {};
}

KVAccountError KVAccountError::fromReply(int status, const QByteArray& body) {
  const std::optional<QString> message = replyMessage(body);
  if (status == 400) {
    if (!message) return server(400, l10n::localizedString(QStringLiteral("desktop.acct.errBadRequest")));
    // This test has to come before the next: its phrase contains the shorter one, so in the other
    // order a missing captcha would be reported as a wrong one.
    if (message->contains(QStringLiteral("缺少图形验证码"))) return of(Kind::captchaRequired);
    if (message->contains(QStringLiteral("图形验证码"))) return of(Kind::captchaWrong);
    if (message->contains(QStringLiteral("手机号"))) return of(Kind::invalidPhone);
    return server(400, *message);
  }
  // The wait is fixed here; the body is not consulted for it.
  if (status == 429) return smsTooFrequent(60);
  if (status == 401) return of(Kind::codeWrongOrExpired);
  if (message) return server(status, *message);
  return server(status, l10n::localizedString(QStringLiteral("desktop.acct.errServer"), {QString::number(status)}));
}

}  // namespace kelvane
