// What the account client's operations share: the JSON of requests and replies (exact keys, strict
// types), the query encoding, the rules by which a reply is accepted or becomes an error, and the
// profile fetch that the profile changes end with. Private to the client.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "account_client.h"

namespace kelvane::account_wire {

// Reads the members of one JSON object and remembers whether every read found its member with the
// right type (required: present and not null; optional: missing or null is absent).
class Members {
 public:
  explicit Members(QJsonObject object) : object_(std::move(object)) {}

  QString string(const char* key);
  std::optional<QString> optionalString(const char* key);
  qint64 integer(const char* key);
  std::optional<qint64> optionalInteger(const char* key);
  bool boolean(const char* key);
  std::optional<bool> optionalBoolean(const char* key);
  // A nested object (required or optional); its own reads count towards its `ok()`, not this one's.
  Members object(const char* key);
  std::optional<Members> optionalObject(const char* key);
  QJsonArray array(const char* key);
  // The "user" object of a sign-in or profile reply, whose "account" must hold an integer "id".
  Members userWithAccount(qint64* accountId = nullptr);

  bool ok() const { return ok_; }

 private:
  template <class T>
  T take(std::expected<T, QString> read);

  QJsonObject object_;
  bool ok_ = true;
};

// The body as one JSON object; none for anything else (empty, HTML, an array, cut JSON).
std::optional<Members> objectOf(const QByteArray& body);

// Compact JSON.
QByteArray compact(const QJsonObject& object);

// `path` followed by the query items, names and values percent-encoded outside the unreserved
// set, so that no value can add or change an item.
QString pathWithQuery(const QString& path, const QList<QPair<QString, QString>>& items);

// The operations' shared means: the transport's two forms and what sign-ins report about this
// installation.
struct Wire {
  KVAccountSend send;
  KVAccountSendWithHeaders sendWithHeaders;
  KVAccountIdentity identity;
};
using WirePtr = std::shared_ptr<const Wire>;

// The statuses an endpoint maps itself, before KVAccountError::fromReply.
struct OwnStatuses {
  std::vector<std::pair<int, KVAccountError::Kind>> kinds;
  bool codeWait = false;  // 429: the code-request wait
};

// Sends (with `headers` through the full form, else the short one) and hands back a reply of status
// 200; a transport failure, an own status or any other status is the error. A log line names the
// method, the path without its query and the status of a reply not accepted, never a body.
KVAccountTask<KVHTTPResponse> accepted(WirePtr wire, QString method, QString path, std::optional<QByteArray> body,
                                       OwnStatuses own = {}, KVHeaderList headers = {});
// The error for a 200 whose body does not decode (logged like a refused reply).
KVAccountError undecodable(const QString& method, const QString& path);

// As `accepted`, with the 200's body decoded by `decode`: a body that does not decode is `decode`.
template <class T>
KVAccountTask<T> exchange(WirePtr wire, QString method, QString path, std::optional<QByteArray> body,
                          std::optional<T> (*decode)(const QByteArray&), OwnStatuses own = {},
                          KVHeaderList headers = {}) {
  const auto reply = co_await accepted(wire, method, path, std::move(body), std::move(own), std::move(headers));
  if (!reply) co_return std::unexpected(reply.error());
  std::optional<T> result = decode(reply->body);
  if (!result) co_return std::unexpected(undecodable(method, path));
  co_return std::move(*result);
}

// The wait a 429 to a code request names ("retry_after"), else 60 seconds.
KVAccountError codeRequestWait(const QByteArray& body);

// The success reply of every code request: "sent" (a flag, not looked at), "retry_after" and an
// optional "dev_code".
std::optional<KVSmsSendResult> smsSent(const QByteArray& body);

// The success reply of both profile requests; the user's phone mask is "" when absent.
struct MeReply {
  KVLoggedInUser user;
  std::optional<QString> emailMask;
  std::optional<bool> wechatBound, googleBound, githubBound;
  std::optional<qint64> unreadCount;
};
std::optional<MeReply> decodeMe(const QByteArray& body);

// A code request (SMS or e-mail, any purpose): POST `path` with `body`; 429 is the code-request wait.
KVAccountTask<KVSmsSendResult> codeRequest(WirePtr wire, QString path, QJsonObject body);

// GET /auth/me?install_id=…: the profile, with "unread_count" handed to the message centre.
KVAccountTask<KVAccountEntitlement> fetchEntitlement(WirePtr wire);

// The operations of the profile, binding, device and deletion endpoints, placed into `client`.
void addManagementOperations(KVAccountClient& client, const WirePtr& wire);

}  // namespace kelvane::account_wire
