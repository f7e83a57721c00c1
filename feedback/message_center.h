// The maker's messages for this installation: the records and their JSON reading, the message
// client over the API server's message endpoints, and KVMessageCenter, the one observable list of
// messages with the unread counts that the window header, the settings window and the message
// popover show. The centre refreshes lightly on every activation of the application once armed,
// at most once a minute, and takes the unread count that the account client posts.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "clock.h"
#include "feedback_records.h"
#include "feedback_transport.h"

namespace kelvane {

enum class KVMessageType { feedbackReply, deviceLogin, deviceKicked, announcement, unknown };
// "feedback_reply", "device_login", "device_kicked", "announcement", "_unknown".
QString messageTypeRawValue(KVMessageType type);
std::optional<KVMessageType> messageTypeFromRawValue(const QString& raw);

struct KVMessagePayload {
  std::optional<qint64> feedbackID;
  std::optional<QString> deviceName;
  std::optional<QString> link;
  static const KVMessagePayload empty;
  bool operator==(const KVMessagePayload&) const = default;
};

struct KVMessage {
  QString id;
  KVMessageType type = KVMessageType::unknown;
  QString rawType;
  std::optional<QString> serverTitle;
  std::optional<QString> serverBody;
  KVMessagePayload payload;
  std::optional<qint64> readAt;  // none: unread
  qint64 createdAt = 0;
  bool operator==(const KVMessage&) const = default;
};

struct KVMessageFetchResult {
  std::vector<KVMessage> items;  // newest first
  qint64 unreadCount = 0;
  bool operator==(const KVMessageFetchResult&) const = default;
};

struct KVMessageReadRequest {
  enum class Kind { ids, feedback, all };
  Kind kind = Kind::all;
  QStringList ids;
  qint64 feedbackID = 0;
  bool operator==(const KVMessageReadRequest&) const = default;
};

struct KVMessageClient {
  std::function<QCoro::Task<std::expected<KVMessageFetchResult, KVFeedbackError>>(QString installID)> fetch;
  std::function<QCoro::Task<std::expected<void, KVFeedbackError>>(KVMessageReadRequest, QString installID)> markRead;

  static KVMessageClient live();
};

// A fetch answer: server(-1) unless it is a JSON object; elements without a usable "id" skipped.
std::expected<KVMessageFetchResult, KVFeedbackError> decodeMessageFetchResult(const QByteArray& body);
KVMessagePayload decodeMessagePayload(const QJsonObject& object);
// "feedback_id": an integer, a number truncated toward zero, or a decimal string with an optional
// sign that fits 64 bits.
std::optional<qint64> payloadInteger(const QJsonValue& value);
// Stable: equal times keep their order.
void sortMessagesNewestFirst(std::vector<KVMessage>& messages);
QByteArray messageReadBody(const KVMessageReadRequest& request, const QString& installID);

class KVMessageCenter : public QObject {
  Q_OBJECT
 public:
  // Registers for the unread count the account client posts.
  KVMessageCenter(KVMessageClient client, QString installID, const Clock& clock = Clock::system(),
                  QObject* parent = nullptr);

  const std::vector<KVMessage>& items() const { return items_; }
  qint64 unreadCount() const { return unreadCount_; }
  bool loading() const { return loading_; }
  bool loadFailed() const { return loadFailed_; }
  bool armed() const { return armed_; }
  // Unread replies to feedback.
  qint64 unreadFeedbackReplyCount() const;

  // Once: follows the application's activation and makes the first light refresh.
  void arm();
  // A quiet refresh, when armed and the last one started at least 60 s ago.
  void lightRefresh();
  QCoro::Task<> refresh(bool showLoading);
  QCoro::Task<> markRead(KVMessage message);
  QCoro::Task<> markAllRead();
  QCoro::Task<> markFeedbackThreadRead(qint64 feedbackID);

  // The local halves of the marking operations; each gives the number of messages it changed.
  int markReadLocally(const KVMessage& message);
  int markFeedbackRepliesRead(qint64 feedbackID);
  int markAllReadLocally();
  void handleUnreadCountFetched(const QVariant& payload);

 signals:
  void changed();

 private:
  int markLocally(const std::function<bool(const KVMessage&)>& which);
  static QCoro::Task<> startRefresh(QPointer<KVMessageCenter> center);

  KVMessageClient client_;
  QString installID_;
  const Clock& clock_;
  std::vector<KVMessage> items_;
  qint64 unreadCount_ = 0;
  bool loading_ = false;
  bool loadFailed_ = false;
  std::optional<WallTime> lastLightRefresh_;
  bool armed_ = false;
};

}  // namespace kelvane
