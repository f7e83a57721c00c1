// What a message shows and where a click on it leads: its title, its body, a relative time ("刚刚",
// "5 分钟前", "昨天"...) and a deep link. Pure functions over the message and the string table.
#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <QUrl>

#include <optional>

#include "message_center.h"

namespace kelvane::message_renderer {

struct DeepLink {
  enum class Kind { feedbackThread, openLink, devices, none };
  Kind kind = Kind::none;
  std::optional<qint64> feedbackID;  // feedbackThread
  QUrl url;                          // openLink: always an https address
  bool operator==(const DeepLink&) const = default;
};

QString title(const KVMessage& message);
QString body(const KVMessage& message);
// An announcement's link leads to the browser only for https; any other scheme gives none.
DeepLink deepLink(const KVMessage& message);
// How long ago `seconds` (Unix time) was, seen from `now`; "yesterday" is the calendar day before
// now's date in `zone`.
QString relativeTime(qint64 seconds, const QDateTime& now, const QTimeZone& zone = QTimeZone::systemTimeZone());

}  // namespace kelvane::message_renderer
