// The feedback service's records: a feedback's type and status, the messages of its thread, the
// list items of the feedback centre, attached screenshots, and the errors of the feedback and
// message requests. Times are whole Unix seconds. Also the text rules the feedback forms share:
// trimming of Unicode white space and line breaks, and counting user-perceived characters.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUuid>

#include <array>
#include <expected>
#include <optional>
#include <vector>

namespace kelvane {

enum class KVFeedbackType { clientBug, quality, suggestion, other };
inline constexpr std::array<KVFeedbackType, 4> kFeedbackTypes{KVFeedbackType::clientBug, KVFeedbackType::quality,
                                                              KVFeedbackType::suggestion, KVFeedbackType::other};
// "client_bug", "quality", "suggestion", "other".
QString feedbackTypeRawValue(KVFeedbackType type);
// Exact, case-sensitive.
std::optional<KVFeedbackType> feedbackTypeFromRawValue(const QString& raw);
QString feedbackTypeTitle(KVFeedbackType type);

enum class KVFeedbackStatus { open, replied, done };
QString feedbackStatusRawValue(KVFeedbackStatus status);
QString feedbackStatusTitle(KVFeedbackStatus status);

enum class KVFeedbackSender { user, admin };

enum class KVFeedbackImageFormat { jpeg, png, webp, heic };
QString feedbackImageFormatRawValue(KVFeedbackImageFormat format);
// "image/jpeg", "image/png", "image/webp", "image/heic".
QByteArray feedbackImageContentType(KVFeedbackImageFormat format);
// The format by the first 12 bytes (PNG, JPEG, WebP, HEIC/HEIF brands); none for anything else,
// AVIF, GIF and fewer than 12 bytes among it.
std::optional<KVFeedbackImageFormat> sniffFeedbackImageFormat(const QByteArray& data);

struct KVFeedbackImage {
  QUuid id;
  QString fileName;
  QByteArray data;
  KVFeedbackImageFormat format = KVFeedbackImageFormat::png;
  bool operator==(const KVFeedbackImage&) const = default;
};

struct KVFeedbackImageError {
  enum class Kind { tooLarge, tooMany, badFormat };
  Kind kind = Kind::badFormat;
  QString fileName;  // tooLarge only
  // The localised text for the form.
  QString message() const;
  bool operator==(const KVFeedbackImageError&) const = default;
};

struct KVFeedbackError {
  enum class Kind { server, network, rateLimited };
  Kind kind = Kind::network;
  int status = 0;  // server only; -1 for an answer that is no HTTP answer or cannot be read

  static KVFeedbackError server(int status) { return {Kind::server, status}; }
  static KVFeedbackError network() { return {Kind::network, 0}; }
  static KVFeedbackError rateLimited() { return {Kind::rateLimited, 0}; }
  // "server(500)", "network", "rateLimited": for the log.
  QString caseName() const;
  bool operator==(const KVFeedbackError&) const = default;
};

struct KVFeedbackMessage {
  qint64 id = 0;
  KVFeedbackSender sender = KVFeedbackSender::user;
  QString body;
  qint64 createdAt = 0;
  // None unless the object has "sender" or "body".
  static std::optional<KVFeedbackMessage> fromJson(const QJsonObject& object);
  bool operator==(const KVFeedbackMessage&) const = default;
};

struct KVFeedbackListItem {
  qint64 id = 0;
  QString typeRaw;
  KVFeedbackStatus status = KVFeedbackStatus::open;
  QString content;
  std::optional<KVFeedbackMessage> lastMessage;
  qint64 imageCount = 0;
  qint64 unreadReplies = 0;
  qint64 createdAt = 0;
  // None unless "id" is an integer.
  static std::optional<KVFeedbackListItem> fromJson(const QJsonObject& object);
  bool operator==(const KVFeedbackListItem&) const = default;
};

struct KVFeedbackThread {
  qint64 id = 0;
  QString typeRaw;
  KVFeedbackStatus status = KVFeedbackStatus::open;
  QString content;
  qint64 createdAt = 0;
  qint64 imageCount = 0;
  std::vector<KVFeedbackMessage> messages;  // oldest first
  bool operator==(const KVFeedbackThread&) const = default;
};

// A whole list answer: a JSON object (else server(-1)) whose "items" are read one by one.
std::expected<std::vector<KVFeedbackListItem>, KVFeedbackError> decodeFeedbackList(const QByteArray& body);
// A whole thread answer: "feedback" with an integer "id" (else server(-1)) and the messages of
// "items", sorted stably by time.
std::expected<KVFeedbackThread, KVFeedbackError> decodeFeedbackThread(const QByteArray& body);

// The JSON value as a 64-bit integer when it is a number that converts exactly.
std::optional<qint64> jsonInteger(const QJsonValue& value);

// The text without leading and trailing Unicode white space and line breaks.
QString trimmedText(const QString& text);
// User-perceived characters (extended grapheme clusters).
qsizetype characterCount(const QString& text);
// The first `count` user-perceived characters.
QString leadingCharacters(const QString& text, qsizetype count);

// The multipart/form-data body of one feedback: the text fields in order, the images as "images"
// parts, the log package as the "log" part "kelvane-logs.gz", then the closing line. Neither
// names nor values are escaped; file names lose '"' (to "_"), CR and LF, and an empty one is
// "image".
QByteArray buildFeedbackMultipartBody(const QByteArray& boundary, const QList<QPair<QString, QString>>& fields,
                                      const std::vector<KVFeedbackImage>& images, const std::optional<QByteArray>& log);

// The system's version from an os-release file's VERSION_ID, as "major.minor.patch" (missing parts
// 0); "0.0.0" when the files cannot be read or hold no usable version.
QString operatingSystemVersion(const QStringList& osReleaseFiles = {QStringLiteral("/etc/os-release"),
                                                                    QStringLiteral("/usr/lib/os-release")});

}  // namespace kelvane
