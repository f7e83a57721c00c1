/*
 * Turns account requests into decoded results or a KVAccountError. A request goes through
 * `accepted`, which sends it and lets only a status 200 through, then through `exchange`, which
 * hands the body to a decoder such as `smsSent` or `decodeMe`. The decoders read JSON through
 * Members, whose reads do not stop at a bad member but clear a flag, so a decoder must check
 * `ok()` before it returns its value. `fetchEntitlement` follows the same path and also queues the
 * unread count to the application's thread.
 */
#include "account_wire.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <climits>

#include "api_transport.h"
#include "local_device_name.h"
#include "log.h"
#include "notification_hub.h"
#include "preferences.h"

namespace kelvane {

// Holds the functions themselves, not their results: `installId()` is called anew for each path
// that `entitlementPath` builds.
KVAccountIdentity KVAccountIdentity::live() { return {appInstallIdentifier, localDeviceName}; }

namespace account_wire {

// A failed read gives T() and clears `ok_`, and nothing sets `ok_` back to true. Decoders can
// therefore read all their members in a row and check once at the end.
template <class T>
T Members::take(std::expected<T, QString> read) {
  if (!read) {
    ok_ = false;
    return T();
  }
  return std::move(*read);
}

QString Members::string(const char* key) { return take(json_member::string(object_, QLatin1String(key))); }
std::optional<QString> Members::optionalString(const char* key) {
  return take(json_member::optionalString(object_, QLatin1String(key)));
}
qint64 Members::integer(const char* key) { return take(json_member::integer(object_, QLatin1String(key))); }
std::optional<qint64> Members::optionalInteger(const char* key) {
  return take(json_member::optionalInteger(object_, QLatin1String(key)));
}
bool Members::boolean(const char* key) { return take(json_member::boolean(object_, QLatin1String(key))); }
std::optional<bool> Members::optionalBoolean(const char* key) {
  return take(json_member::optionalBoolean(object_, QLatin1String(key)));
}

Members Members::object(const char* key) {
  const QJsonValue value = object_.value(QLatin1String(key));
  // A missing or mistyped member still returns a Members, over an empty object, so required reads
  // on it fail as well.
  if (!value.isObject()) ok_ = false;
  return Members(value.toObject());
}

std::optional<Members> Members::optionalObject(const char* key) {
  const QJsonValue value = object_.value(QLatin1String(key));
  // Only a missing or null member counts as absent. Any other non-object, such as 5, goes on to
  // `object`, which clears `ok_`.
  if (value.isUndefined() || value.isNull()) return std::nullopt;
  return object(key);
}

QJsonArray Members::array(const char* key) {
  const QJsonValue value = object_.value(QLatin1String(key));
  if (!value.isArray()) ok_ = false;
  return value.toArray();
}

Members Members::userWithAccount(qint64* accountId) {
  Members account = object("account");
  const qint64 id = account.integer("id");
  // `account` is dropped here, so its failure must be copied to this object. The returned user
  // keeps its own flag, so callers check both.
  if (!account.ok()) ok_ = false;
  if (accountId) *accountId = id;
  return object("user");
}

std::optional<Members> objectOf(const QByteArray& body) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return Members(document.object());
}

QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QString pathWithQuery(const QString& path, const QList<QPair<QString, QString>>& items) {
  // FullyEncoded keeps the escapes; the default form of toString would turn %20 back into a space.
  return withQueryItems(QUrl(path), items).toString(QUrl::FullyEncoded);
}

namespace {

// Paths may carry tickets and install ids in their query; the log gets the path alone.
void logNotAccepted(const QString& method, const QString& path, const QString& what) {
  appLog(KVLogLevel::info,
         QString::fromUtf8("账户请求未被接受：") + method + QLatin1Char(' ') + path.section(QLatin1Char('?'), 0, 0) +
             QString::fromUtf8(" → ") + what,
         QString::fromUtf8("account"));
}

}  // namespace

KVAccountTask<KVHTTPResponse> accepted(WirePtr wire, QString method, QString path, std::optional<QByteArray> body,
                                       OwnStatuses own, KVHeaderList headers) {
  // One co_await per statement: GCC 12 mishandles the temporaries of two in a conditional.
  KVAccountReply reply = std::unexpected(KVAccountError::network(QString()));
  if (headers.isEmpty())
    reply = co_await wire->send(method, path, std::move(body));
  else
    reply = co_await wire->sendWithHeaders(method, path, std::move(body), std::move(headers));
  if (!reply) co_return std::unexpected(reply.error());
  // Exactly 200 passes: a 201 or 204 goes on to the error mapping below.
  if (reply->status == 200) co_return *reply;
  logNotAccepted(method, path, QString::number(reply->status));
  // The endpoint's own statuses come before the 429 wait, and both before the general mapping, so
  // an endpoint can override what a status means.
  for (const auto& [status, kind] : own.kinds)
    if (reply->status == status) co_return std::unexpected(KVAccountError::of(kind));
  if (own.codeWait && reply->status == 429) co_return std::unexpected(codeRequestWait(reply->body));
  co_return std::unexpected(KVAccountError::fromReply(reply->status, reply->body));
}

KVAccountError codeRequestWait(const QByteArray& body) {
  if (std::optional<Members> members = objectOf(body)) {
    const qint64 wait = members->integer("retry_after");
    // The clamp keeps a 64-bit wait from wrapping when it is narrowed to int. A body with
    // "retry_after": "90" fails the integer read and falls through to 60.
    if (members->ok())
      return KVAccountError::smsTooFrequent(static_cast<int>(std::clamp<qint64>(wait, INT_MIN, INT_MAX)));
  }
  return KVAccountError::smsTooFrequent(60);
}

KVAccountError undecodable(const QString& method, const QString& path) {
  logNotAccepted(method, path, QString::fromUtf8("200, undecodable"));
  return KVAccountError::of(KVAccountError::Kind::decode);
}

std::optional<KVSmsSendResult> smsSent(const QByteArray& body) {
  std::optional<Members> members = objectOf(body);
  if (!members) return std::nullopt;
  // Read only for its effect on `ok()`: false is accepted, while a missing or non-boolean "sent"
  // makes the reply undecodable.
  members->boolean("sent");
  KVSmsSendResult result{members->integer("retry_after"), members->optionalString("dev_code")};
  if (!members->ok()) return std::nullopt;
  return result;
}

std::optional<MeReply> decodeMe(const QByteArray& body) {
  std::optional<Members> members = objectOf(body);
  if (!members) return std::nullopt;
  Members user = members->userWithAccount();
  MeReply me{{user.integer("id"), user.optionalString("phone_mask").value_or(QString()), {}, {}}, {}, {}, {}, {}, {}};
  me.emailMask = user.optionalString("email_mask");
  me.user.nickname = user.optionalString("nickname");
  me.user.avatar = user.optionalString("avatar");
  me.wechatBound = user.optionalBoolean("wechat_bound");
  me.googleBound = user.optionalBoolean("google_bound");
  me.githubBound = user.optionalBoolean("github_bound");
  me.unreadCount = members->optionalInteger("unread_count");
  // Both flags count: `members` covers the account and the unread count, `user` the fields of the
  // profile. One mistyped optional field rejects the whole reply.
  if (!members->ok() || !user.ok()) return std::nullopt;
  return me;
}

namespace {

// Braced lists stay out of the coroutines below: GCC 12 cannot place their arrays in a coroutine
// frame.
const OwnStatuses kCodeWait{{}, true};
const OwnStatuses kUnauthorized{{{401, KVAccountError::Kind::unauthorized}}, false};

QString entitlementPath(const KVAccountIdentity& identity) {
  return pathWithQuery(QString::fromUtf8("/auth/me"), {{QString::fromUtf8("install_id"), identity.installId()}});
}

}  // namespace

KVAccountTask<KVSmsSendResult> codeRequest(WirePtr wire, QString path, QJsonObject body) {
  return exchange(std::move(wire), QString::fromUtf8("POST"), std::move(path), compact(body), smsSent, kCodeWait);
}

KVAccountTask<KVAccountEntitlement> fetchEntitlement(WirePtr wire) {
  const QString path = entitlementPath(wire->identity);
  const KVAccountResult<MeReply> me =
      co_await exchange(wire, QString::fromUtf8("GET"), path, std::nullopt, decodeMe, kUnauthorized);
  if (!me) co_return std::unexpected(me.error());
  // Reached only after the entire reply has decoded, so a refused or malformed reply posts no
  // count. A null or missing count posts nothing either, while 0 is posted.
  if (const std::optional<qint64> unread = me->unreadCount) {
    // The message centre lives on the application's thread; the post waits for its event loop.
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(
          app,
          [count = *unread] {
            NotificationHub::shared().post(QString::fromLatin1(kUnreadCountFetched),
                                           QVariantMap{{QString::fromUtf8("count"), count}});
          },
          Qt::QueuedConnection);
  }
  // The phone mask field carries the e-mail mask whenever the reply has one; a null e-mail mask
  // falls back to the phone mask.
  co_return KVAccountEntitlement{me->emailMask ? *me->emailMask : me->user.phoneMask,
                                 me->user.nickname,
                                 me->user.avatar,
                                 me->wechatBound,
                                 me->googleBound,
                                 me->githubBound};
}

}  // namespace account_wire
}  // namespace kelvane
