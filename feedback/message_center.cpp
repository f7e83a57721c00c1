/*
 * Holds the message list with its unread count, refreshes both from the server and marks messages
 * read. A fetched answer passes through messageRequest and the decoder to refresh(), which
 * replaces list and count together; a failed fetch leaves them as they were. Marking changes the
 * local state and emits changed() first, then tells the server, and a failed request is logged
 * without undoing the local change. Automatic refreshes need arm() and are spaced out by
 * lightRefresh(). A count posted through NotificationHub overwrites the unread count alone.
 */
#include "message_center.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

#include "api_transport.h"
#include "feedback_client.h"
#include "log.h"
#include "notification_hub.h"

namespace kelvane {

namespace {

const QString kCategory = QString::fromUtf8("message");

void warn(const QString& text) { appLog(KVLogLevel::warn, text, kCategory); }

// Every argument by value and every co_await on named values: the coroutine frame owns what it uses.
QCoro::Task<std::expected<KVApiAnswer, KVFeedbackError>> messageRequest(QString pathAndQuery, QByteArray method,
                                                                        std::optional<QByteArray> body) {
  // Separates path and query because apiURL gets the path alone. "client/messages?limit=30" gives
  // "client/messages" and "limit=30"; a path without "?" gives one piece.
  const QStringList pieces = pathAndQuery.split(QLatin1Char('?'), Qt::SkipEmptyParts);
  std::optional<QUrl> url = pieces.isEmpty() ? std::nullopt : apiURL(apiBaseURL(), pieces.front());
  if (url && pieces.size() > 1) {
    // Strict mode makes the address invalid on a malformed query instead of repairing it. Such an
    // address ends as a network error without a request.
    url->setQuery(pieces.at(1), QUrl::StrictMode);
    if (!url->isValid()) url.reset();
  }
  if (!url) co_return std::unexpected(KVFeedbackError::network());
  KVApiRequest request{*url, std::move(method), std::move(body), "application/json", std::chrono::seconds(15)};
  auto answer = co_await performApiRequest(std::move(request));
  if (!answer) {
    // The transport's description goes only to the log; callers receive just the error kind.
    warn(QString::fromUtf8("消息中心请求网络失败：") + answer.error());
    co_return std::unexpected(KVFeedbackError::network());
  }
  co_return *answer;
}

QCoro::Task<std::expected<KVMessageFetchResult, KVFeedbackError>> fetchMessages(QString installID) {
  const QString path =
      QString::fromUtf8("client/messages?install_id=") + encodedInstallID(installID) + QString::fromUtf8("&limit=30");
  const auto answer = co_await messageRequest(path, "GET", std::nullopt);
  if (!answer) co_return std::unexpected(answer.error());
  // Only 200 counts as success. Redirects are not followed, so a 302 arrives here and becomes
  // server(302).
  if (answer->status != 200) co_return std::unexpected(KVFeedbackError::server(answer->status));
  co_return decodeMessageFetchResult(answer->body);
}

QCoro::Task<std::expected<void, KVFeedbackError>> markMessagesRead(KVMessageReadRequest request, QString installID) {
  const QString path = QString::fromUtf8("client/messages/read");
  const QByteArray body = messageReadBody(request, installID);
  const auto answer = co_await messageRequest(path, "POST", body);
  if (!answer) co_return std::unexpected(answer.error());
  // The status alone decides; the answer's body is not read.
  if (answer->status != 200) co_return std::unexpected(KVFeedbackError::server(answer->status));
  co_return {};
}

// Keeps "absent or not a string" apart from an empty string, which is returned as a value.
std::optional<QString> optionalString(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

// Whole Unix seconds, the unit in which readAt is set.
qint64 nowSeconds(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
}

}  // namespace

const KVMessagePayload KVMessagePayload::empty{};

QString messageTypeRawValue(KVMessageType type) {
  switch (type) {
    case KVMessageType::feedbackReply: return QString::fromUtf8("feedback_reply");
    case KVMessageType::deviceLogin: return QString::fromUtf8("device_login");
    case KVMessageType::deviceKicked: return QString::fromUtf8("device_kicked");
    case KVMessageType::announcement: return QString::fromUtf8("announcement");
    case KVMessageType::unknown: return QString::fromUtf8("_unknown");
  }
  return {};
}

// Gives none for a string it does not know, which the decoder turns into the unknown type. The
// text "_unknown" itself is a match.
std::optional<KVMessageType> messageTypeFromRawValue(const QString& raw) {
  for (KVMessageType type : {KVMessageType::feedbackReply, KVMessageType::deviceLogin, KVMessageType::deviceKicked,
                             KVMessageType::announcement, KVMessageType::unknown})
    if (messageTypeRawValue(type) == raw) return type;
  return std::nullopt;
}

KVMessageClient KVMessageClient::live() { return KVMessageClient{fetchMessages, markMessagesRead}; }

// More lenient than jsonInteger: fractions are cut and digits in a string are accepted, so 12,
// 12.9 and "12" all give 12.
std::optional<qint64> payloadInteger(const QJsonValue& value) {
  if (value.isDouble()) {
    if (auto exact = jsonInteger(value)) return exact;
    // Reached for fractions and for numbers beyond 64 bits. Truncation goes towards zero, so -3.7
    // gives -3; the range test then keeps the cast defined.
    const double number = std::trunc(value.toDouble());
    if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0)
      return std::nullopt;
    return static_cast<qint64>(number);
  }
  if (!value.isString()) return std::nullopt;
  const QString text = value.toString();
  static const QRegularExpression digits(QString::fromUtf8("^[+-]?[0-9]+$"));
  // The pattern is stricter than toLongLong, which would skip the space in " 42".
  if (!digits.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  const qint64 number = (text.startsWith(QLatin1Char('+')) ? text.mid(1) : text).toLongLong(&ok);
  // Digits alone do not guarantee a fit: "9223372036854775808" is one too large and gives none.
  return ok ? std::optional<qint64>(number) : std::nullopt;
}

KVMessagePayload decodeMessagePayload(const QJsonObject& object) {
  KVMessagePayload payload;
  payload.feedbackID = payloadInteger(object.value(QLatin1String("feedback_id")));
  // A "device" object takes precedence even when it has no name: with an empty "device" and a
  // "device_name" beside it, the name stays none.
  const QJsonValue device = object.value(QLatin1String("device"));
  if (device.isObject())
    payload.deviceName = optionalString(device.toObject(), "name");
  else
    payload.deviceName = optionalString(object, "device_name");
  payload.link = optionalString(object, "link");
  return payload;
}

// Messages with the same second keep their relative order.
void sortMessagesNewestFirst(std::vector<KVMessage>& messages) {
  std::stable_sort(messages.begin(), messages.end(),
                   [](const KVMessage& a, const KVMessage& b) { return a.createdAt > b.createdAt; });
}

std::expected<KVMessageFetchResult, KVFeedbackError> decodeMessageFetchResult(const QByteArray& body) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject())
    return std::unexpected(KVFeedbackError::server(-1));
  const QJsonObject top = document.object();
  KVMessageFetchResult result;
  const QJsonValue items = top.value(QLatin1String("items"));
  // A missing or mistyped "items" is an empty list, so the answer still succeeds.
  QJsonArray elements = items.isArray() ? items.toArray() : QJsonArray();
  for (const QJsonValue& element : elements)
    if (!element.isObject()) elements = {};
  for (const QJsonValue& value : elements) {
    const QJsonObject object = value.toObject();
    KVMessage message;
    const QJsonValue id = object.value(QLatin1String("id"));
    // Ids are held as text, so a 7 and a "7" from the server become the same id.
    if (id.isString()) {
      message.id = id.toString();
    } else if (auto number = jsonInteger(id)) {
      message.id = QString::number(*number);
    } else {
      // Without a usable id the message could not be marked read later; only this entry is
      // skipped.
      continue;
    }
    message.rawType = optionalString(object, "type").value_or(QString());
    // An unfamiliar type does not lose the message: it is kept as unknown and rawType still holds
    // the server's text.
    message.type = messageTypeFromRawValue(message.rawType).value_or(KVMessageType::unknown);
    message.serverTitle = optionalString(object, "title");
    message.serverBody = optionalString(object, "body");
    const QJsonValue payload = object.value(QLatin1String("payload"));
    message.payload = KVMessagePayload::empty;
    // The payload may be an object or a string that contains JSON. When neither can be read, the
    // empty payload set above remains.
    if (payload.isObject()) {
      message.payload = decodeMessagePayload(payload.toObject());
    } else if (payload.isString() && !payload.toString().isEmpty()) {
      const QJsonDocument inner = QJsonDocument::fromJson(payload.toString().toUtf8());
      if (inner.isObject()) message.payload = decodeMessagePayload(inner.object());
    }
    // No value means unread, so a null or a non-integer "read_at" leaves the message unread.
    message.readAt = jsonInteger(object.value(QLatin1String("read_at")));
    message.createdAt = jsonInteger(object.value(QLatin1String("created_at"))).value_or(0);
    result.items.push_back(std::move(message));
  }
  sortMessagesNewestFirst(result.items);
  // The server's count is preferred because a fetch asks for at most 30 messages: with 45 unread,
  // counting the items could give no more than 30. The local count is the fallback when the field
  // is missing.
  if (auto count = jsonInteger(top.value(QLatin1String("unread_count")))) {
    result.unreadCount = *count;
  } else {
    result.unreadCount = std::count_if(result.items.begin(), result.items.end(),
                                       [](const KVMessage& m) { return !m.readAt.has_value(); });
  }
  return result;
}

// Besides the install id the body carries exactly one selector, chosen by the kind. For ids it
// looks like {"ids":["7"],"install_id":"x"}, with ids sent as strings even if they arrived as
// numbers.
QByteArray messageReadBody(const KVMessageReadRequest& request, const QString& installID) {
  QJsonObject object{{QString::fromUtf8("install_id"), installID}};
  switch (request.kind) {
    case KVMessageReadRequest::Kind::ids:
      object.insert(QString::fromUtf8("ids"), QJsonArray::fromStringList(request.ids));
      break;
    case KVMessageReadRequest::Kind::feedback:
      object.insert(QString::fromUtf8("feedback_id"), request.feedbackID);
      break;
    case KVMessageReadRequest::Kind::all: object.insert(QString::fromUtf8("all"), true); break;
  }
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

KVMessageCenter::KVMessageCenter(KVMessageClient client, QString installID, const Clock& clock, QObject* parent)
    : QObject(parent), client_(std::move(client)), installID_(std::move(installID)), clock_(clock) {
  // Observes from construction on, so posted counts are taken over even before arm().
  NotificationHub::shared().observe(QString::fromLatin1(kUnreadCountFetched), this,
                                    [this](const QVariant& payload) { handleUnreadCountFetched(payload); });
}

// Counted from the held list on each call. unreadCount_ cannot serve here, as it covers all types
// and may include messages that were not fetched.
qint64 KVMessageCenter::unreadFeedbackReplyCount() const {
  return std::count_if(items_.begin(), items_.end(), [](const KVMessage& m) {
    return m.type == KVMessageType::feedbackReply && !m.readAt.has_value();
  });
}

void KVMessageCenter::arm() {
  if (armed_) return;
  // Set before lightRefresh(), which does nothing while unarmed. It also keeps a second call from
  // connecting the signal twice.
  armed_ = true;
  // Without a GUI application there is no activation signal, and only the refresh below runs.
  if (qGuiApp)
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive) lightRefresh();
    });
  lightRefresh();
}

void KVMessageCenter::lightRefresh() {
  if (!armed_) return;
  const WallTime now = clock_.now();
  // At least 60 seconds must lie between two starts: after one at 0 s, a call at 59 s is skipped
  // and one at 60 s runs.
  if (lastLightRefresh_ && now - *lastLightRefresh_ < std::chrono::seconds(60)) return;
  // Stored before the request is sent, so a failed refresh also uses up the interval. Direct calls
  // to refresh() neither check nor set it.
  lastLightRefresh_ = now;
  // The task is dropped here; a QCoro task starts at once and keeps running without its handle.
  startRefresh(this);
}

QCoro::Task<> KVMessageCenter::startRefresh(QPointer<KVMessageCenter> center) {
  if (center) co_await center->refresh(false);
}

QCoro::Task<> KVMessageCenter::refresh(bool showLoading) {
  // The center may be destroyed while the request is under way, so no member may be touched after
  // the await until this pointer has been checked.
  QPointer<KVMessageCenter> self(this);
  if (showLoading) {
    loading_ = true;
    emit changed();
  }
  // The copy lives in the coroutine frame, which keeps the function being called alive across the
  // await.
  const KVMessageClient client = client_;
  const auto result = co_await client.fetch(installID_);
  if (!self) co_return;
  if (result) {
    items_ = result->items;
    unreadCount_ = result->unreadCount;
    loadFailed_ = false;
  } else {
    loadFailed_ = true;
    warn(QString::fromUtf8("消息中心拉取失败：") + result.error().caseName());
  }
  // A silent refresh leaves the flag alone, so it does not end the loading state of another
  // refresh.
  if (showLoading) loading_ = false;
  emit changed();
}

// Gives every unread message that `which` accepts the current time and returns how many changed.
// Messages already read are passed over, which keeps their first read time and prevents lowering
// the count twice.
int KVMessageCenter::markLocally(const std::function<bool(const KVMessage&)>& which) {
  const qint64 now = nowSeconds(clock_);
  int changedCount = 0;
  // Works on a copy because `which` may hold a reference to an element of items_, as when
  // markReadLocally is given one.
  std::vector<KVMessage> marked = items_;
  for (KVMessage& message : marked) {
    if (message.readAt || !which(message)) continue;
    message.readAt = now;
    ++changedCount;
  }
  items_ = std::move(marked);
  // The count may come from a posted value and be lower than the list suggests: 1 minus 2 marked
  // messages gives 0, not -1.
  unreadCount_ = std::max<qint64>(0, unreadCount_ - changedCount);
  emit changed();
  return changedCount;
}

int KVMessageCenter::markReadLocally(const KVMessage& message) {
  return markLocally([&](const KVMessage& m) { return m.id == message.id; });
}

// A reply without a feedback id never matches, since an empty optional equals no number.
int KVMessageCenter::markFeedbackRepliesRead(qint64 feedbackID) {
  return markLocally([feedbackID](const KVMessage& m) {
    return m.type == KVMessageType::feedbackReply && m.payload.feedbackID == feedbackID;
  });
}

int KVMessageCenter::markAllReadLocally() {
  return markLocally([](const KVMessage&) { return true; });
}

// Takes the message by value, because the log line after the await still needs its id. A message
// already read sends nothing.
QCoro::Task<> KVMessageCenter::markRead(KVMessage message) {
  if (message.readAt) co_return;
  markReadLocally(message);
  const KVMessageClient client = client_;
  KVMessageReadRequest request;
  request.kind = KVMessageReadRequest::Kind::ids;
  request.ids.append(message.id);
  const auto result = co_await client.markRead(std::move(request), installID_);
  if (!result)
    warn(QString::fromUtf8("标已读失败 id=") + message.id + QString::fromUtf8("：") + result.error().caseName());
}

QCoro::Task<> KVMessageCenter::markAllRead() {
  const bool anyUnread = std::any_of(items_.begin(), items_.end(), [](const KVMessage& m) { return !m.readAt; });
  // Either sign of unread messages is enough: they may lie beyond the fetched list, or the list
  // may hold some while the count says 0.
  if (unreadCount_ < 1 && !anyUnread) co_return;
  markAllReadLocally();
  // Local marking subtracts only the messages held here, so 45 unread with 30 in the list would
  // leave 15. All are being marked, so the count goes to 0.
  unreadCount_ = 0;
  emit changed();
  const KVMessageClient client = client_;
  KVMessageReadRequest request;
  request.kind = KVMessageReadRequest::Kind::all;
  const auto result = co_await client.markRead(std::move(request), installID_);
  if (!result) warn(QString::fromUtf8("全部已读失败：") + result.error().caseName());
}

// The request is sent even when no local message matched, because the server may hold replies that
// are not in the list.
QCoro::Task<> KVMessageCenter::markFeedbackThreadRead(qint64 feedbackID) {
  markFeedbackRepliesRead(feedbackID);
  const KVMessageClient client = client_;
  KVMessageReadRequest request;
  request.kind = KVMessageReadRequest::Kind::feedback;
  request.feedbackID = feedbackID;
  const auto result = co_await client.markRead(std::move(request), installID_);
  if (!result)
    warn(QString::fromUtf8("反馈会话标已读失败 feedback_id=") + QString::number(feedbackID) + QString::fromUtf8("：") +
         result.error().caseName());
}

void KVMessageCenter::handleUnreadCountFetched(const QVariant& payload) {
  const QVariantMap info = payload.toMap();
  const QVariant count = info.value(QString::fromUtf8("count"));
  const int type = count.typeId();
  // Accepts integers only; a missing count, a string or a double leaves the current value.
  if (type != QMetaType::Int && type != QMetaType::LongLong && type != QMetaType::UInt && type != QMetaType::ULongLong)
    return;
  // The list is not touched, so count and list can differ until the next successful refresh.
  unreadCount_ = count.toLongLong();
  emit changed();
}

}  // namespace kelvane
