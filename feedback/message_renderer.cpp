/*
 * Chooses the texts and the click target of a message by its type, and words its age. Texts that
 * the client words itself come from the string table; the others are the server's title or body,
 * empty when absent. The functions keep no state and can be called in any order.
 */
#include "message_renderer.h"

#include "l10n.h"
#include "log.h"

namespace kelvane::message_renderer {

namespace {

QString text(const char* key) { return l10n::localizedString(QString::fromLatin1(key)); }
QString text(const char* key, qint64 number) {
  return l10n::localizedString(QString::fromLatin1(key), {QString::number(number)});
}

}  // namespace

QString title(const KVMessage& message) {
  switch (message.type) {
    case KVMessageType::feedbackReply: return text("desktop.msg.tpl.feedbackReplyTitle");
    case KVMessageType::deviceLogin: return text("desktop.msg.tpl.deviceLoginTitle");
    case KVMessageType::deviceKicked: return text("desktop.msg.tpl.deviceKickedTitle");
    case KVMessageType::announcement:
    case KVMessageType::unknown: return message.serverTitle.value_or(QString());
  }
  return {};
}

QString body(const KVMessage& message) {
  switch (message.type) {
    case KVMessageType::deviceLogin:
      // A missing or empty device name would leave a hole in the template, so the server's body
      // stands in.
      if (message.payload.deviceName && !message.payload.deviceName->isEmpty())
        return l10n::localizedString(QStringLiteral("desktop.msg.tpl.deviceLoginBody"), {*message.payload.deviceName});
      return message.serverBody.value_or(QString());
    case KVMessageType::deviceKicked: return text("desktop.msg.tpl.deviceKickedBody");
    case KVMessageType::feedbackReply:
    case KVMessageType::announcement:
    case KVMessageType::unknown: return message.serverBody.value_or(QString());
  }
  return {};
}

DeepLink deepLink(const KVMessage& message) {
  switch (message.type) {
    case KVMessageType::feedbackReply: return DeepLink{DeepLink::Kind::feedbackThread, message.payload.feedbackID, {}};
    case KVMessageType::deviceLogin:
    case KVMessageType::deviceKicked: return DeepLink{DeepLink::Kind::devices, std::nullopt, {}};
    case KVMessageType::announcement:
    case KVMessageType::unknown: break;
  }
  // Only an announcement or a message of unknown type gets here; the other types have returned
  // without looking at the payload's link.
  if (!message.payload.link) return {};
  const QUrl url(*message.payload.link, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return {};
  if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty()) {
    // The log line holds the message id and the scheme but not the link itself.
    appLog(KVLogLevel::warn,
           QStringLiteral("消息链接已拒绝 id=") + message.id + QStringLiteral(" scheme=") + url.scheme().toLower(),
           QStringLiteral("message"));
    return {};
  }
  return DeepLink{DeepLink::Kind::openLink, std::nullopt, url};
}

QString relativeTime(qint64 seconds, const QDateTime& now, const QTimeZone& zone) {
  const QDateTime instant = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
  const double elapsed = static_cast<double>(now.toMSecsSinceEpoch() - instant.toMSecsSinceEpoch()) / 1000.0;
  // A time in the future gives a negative value and also lands here.
  if (elapsed < 60) return text("desktop.msg.timeJustNow");
  if (elapsed < 3600) return text("desktop.msg.timeMinutes", static_cast<qint64>(elapsed / 60));
  if (elapsed < 86400) return text("desktop.msg.timeHours", static_cast<qint64>(elapsed / 3600));
  const QDate today = now.toTimeZone(zone).date();
  // Reached only from 24 hours on: 23 hours ago reads as hours even when that was yesterday's
  // date.
  if (instant.toTimeZone(zone).date() == today.addDays(-1)) return text("desktop.msg.timeYesterday");
  const qint64 days = static_cast<qint64>(elapsed / 86400);
  // At 02:00, 30 hours ago is 20:00 two dates back; 30 / 24 truncates to 1, which is raised to 2.
  return text("desktop.msg.timeDaysAgo", std::max<qint64>(days, 2));
}

}  // namespace kelvane::message_renderer
