// The account side's one error: why a request could not be made, or the reply of an account
// endpoint that it does not accept, each with its text for the user.
#pragma once

#include <QByteArray>
#include <QString>

namespace kelvane {

struct KVAccountError {
  enum class Kind {
    smsTooFrequent,  // retryAfter: seconds to wait
    server,          // status and the server's (or our) message
    network,         // text: why the request failed
    invalidPhone,
    captchaRequired,
    captchaWrong,
    codeWrongOrExpired,
    unauthorized,
    wechatUnavailable,
    identifierTaken,
    decode,
  };
  Kind kind = Kind::decode;
  int retryAfter = 0;
  int status = 0;
  QString text;

  static KVAccountError of(Kind kind) { return {kind, 0, 0, {}}; }
  static KVAccountError smsTooFrequent(int retryAfter) { return {Kind::smsTooFrequent, retryAfter, 0, {}}; }
  static KVAccountError server(int status, QString message) { return {Kind::server, 0, status, std::move(message)}; }
  static KVAccountError network(QString reason) { return {Kind::network, 0, 0, std::move(reason)}; }

  // Same case, equal payloads (the factories leave the other fields at their defaults).
  bool operator==(const KVAccountError&) const = default;

  // The text shown to the user: a server error's own message, else the string table's text.
  QString message() const;

  // The error for a reply an endpoint does not accept: a 400 by the substrings of its "message"
  // (missing captcha, wrong captcha, phone number), 429 too frequent (60 s), 401 wrong or expired
  // code, any other status a server error with the reply's message or a generic text.
  static KVAccountError fromReply(int status, const QByteArray& body);
};

}  // namespace kelvane
