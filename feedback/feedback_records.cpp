/*
 * Converts feedback data between its wire form and typed records, and holds text rules for
 * counting and cutting. An answer's body goes through jsonObjectOf, then through small field
 * readers that put a default in place of a missing or mistyped field, so one odd field does not
 * lose the record. What cannot be identified at all is dropped from its list or, at the top level,
 * reported as server(-1). In the other direction the raw-value functions feed the multipart
 * builder. Nothing is kept between calls except constants, so the functions can be called in any
 * order.
 */
#include "feedback_records.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "l10n.h"

namespace kelvane {

// feedbackTypeFromRawValue searches by these strings, so changing one also changes what is
// accepted. The final return is reached only by a value outside the enum.
QString feedbackTypeRawValue(KVFeedbackType type) {
  switch (type) {
    case KVFeedbackType::clientBug: return QStringLiteral("client_bug");
    case KVFeedbackType::quality: return QStringLiteral("quality");
    case KVFeedbackType::suggestion: return QStringLiteral("suggestion");
    case KVFeedbackType::other: return QStringLiteral("other");
  }
  return {};
}

// Reverses feedbackTypeRawValue by trying each entry of kFeedbackTypes. A new type must be added
// to that array too, or its string gives none.
std::optional<KVFeedbackType> feedbackTypeFromRawValue(const QString& raw) {
  for (KVFeedbackType type : kFeedbackTypes)
    if (feedbackTypeRawValue(type) == raw) return type;
  return std::nullopt;
}

QString feedbackTypeTitle(KVFeedbackType type) {
  switch (type) {
    case KVFeedbackType::clientBug: return l10n::localizedString(QStringLiteral("desktop.feedback.type.clientBug"));
    case KVFeedbackType::quality: return l10n::localizedString(QStringLiteral("desktop.feedback.type.quality"));
    case KVFeedbackType::suggestion: return l10n::localizedString(QStringLiteral("desktop.feedback.type.suggestion"));
    case KVFeedbackType::other: return l10n::localizedString(QStringLiteral("desktop.feedback.type.other"));
  }
  return {};
}

QString feedbackStatusRawValue(KVFeedbackStatus status) {
  switch (status) {
    case KVFeedbackStatus::open: return QStringLiteral("open");
    case KVFeedbackStatus::replied: return QStringLiteral("replied");
    case KVFeedbackStatus::done: return QStringLiteral("done");
  }
  return {};
}

QString feedbackStatusTitle(KVFeedbackStatus status) {
  switch (status) {
    case KVFeedbackStatus::open: return l10n::localizedString(QStringLiteral("desktop.feedback.statusOpen"));
    case KVFeedbackStatus::replied: return l10n::localizedString(QStringLiteral("desktop.feedback.statusReplied"));
    case KVFeedbackStatus::done: return l10n::localizedString(QStringLiteral("desktop.feedback.statusDone"));
  }
  return {};
}

QString feedbackImageFormatRawValue(KVFeedbackImageFormat format) {
  switch (format) {
    case KVFeedbackImageFormat::jpeg: return QStringLiteral("jpeg");
    case KVFeedbackImageFormat::png: return QStringLiteral("png");
    case KVFeedbackImageFormat::webp: return QStringLiteral("webp");
    case KVFeedbackImageFormat::heic: return QStringLiteral("heic");
  }
  return {};
}

QByteArray feedbackImageContentType(KVFeedbackImageFormat format) {
  return "image/" + feedbackImageFormatRawValue(format).toLatin1();
}

std::optional<KVFeedbackImageFormat> sniffFeedbackImageFormat(const QByteArray& data) {
  // The WebP and HEIC tests read bytes 8 to 11, so twelve bytes are the least that lets every test
  // run.
  if (data.size() < 12) return std::nullopt;
  const QByteArray head = data.left(12);
  if (head.startsWith("\x89PNG")) return KVFeedbackImageFormat::png;
  if (head.startsWith("\xFF\xD8\xFF")) return KVFeedbackImageFormat::jpeg;
  // RIFF also wraps other formats such as WAV, so the form name at byte 8 decides. Bytes 4 to 7
  // hold a length and are skipped.
  if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP") return KVFeedbackImageFormat::webp;
  // This container starts with a four-byte box size, then "ftyp" and the major brand. MP4 and AVIF
  // share the layout, so the brand must be in the list: "heic" matches, "avif" falls through to
  // none. Compatible brands further on are not read.
  if (head.mid(4, 4) == "ftyp") {
    static const QByteArray brands[] = {"heic", "heix", "hevc", "hevx", "mif1", "msf1", "heif"};
    const QByteArray brand = head.mid(8, 4);
    if (std::find(std::begin(brands), std::end(brands), brand) != std::end(brands)) return KVFeedbackImageFormat::heic;
  }
  return std::nullopt;
}

QString KVFeedbackImageError::message() const {
  switch (kind) {
    case Kind::tooLarge: return l10n::localizedString(QStringLiteral("desktop.feedback.imagesTooLarge"), {fileName});
    case Kind::tooMany: return l10n::localizedString(QStringLiteral("desktop.feedback.imagesTooMany"));
    case Kind::badFormat: return l10n::localizedString(QStringLiteral("desktop.feedback.imagesBadFormat"));
  }
  return {};
}

QString KVFeedbackError::caseName() const {
  switch (kind) {
    case Kind::server: return QStringLiteral("server(%1)").arg(status);
    case Kind::network: return QStringLiteral("network");
    case Kind::rateLimited: return QStringLiteral("rateLimited");
  }
  return {};
}

std::optional<qint64> jsonInteger(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  // Integers keep all 64 bits in the parsed value; a double counts only when it is whole and in range.
  const QVariant variant = value.toVariant();
  // A number stored as an integer arrives here as LongLong, so 9007199254740993 stays exact, which
  // a double could not hold.
  if (variant.typeId() == QMetaType::LongLong) return variant.toLongLong();
  const double number = value.toDouble();
  // A whole double such as 3.0 passes, while 3.5 gives none.
  if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
  // The bounds differ on purpose of type: -2^63 is a valid qint64, but 2^63 is one past the
  // largest, hence >=. Converting a double outside this range would be undefined behaviour, so the
  // test must precede the cast.
  if (number < -9223372036854775808.0 || number >= 9223372036854775808.0) return std::nullopt;
  return static_cast<qint64>(number);
}

namespace {

// A missing key reads as an undefined value, which is no number, so it takes the fallback just as
// a string "7" or a fraction does.
qint64 integerOr(const QJsonObject& object, const char* key, qint64 fallback) {
  return jsonInteger(object.value(QLatin1String(key))).value_or(fallback);
}

QString stringOr(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  return value.isString() ? value.toString() : QString();
}

// Any status other than the two named here, a missing one included, reads as open.
KVFeedbackStatus statusOf(const QJsonObject& object) {
  const QString raw = stringOr(object, "status");
  if (raw == QLatin1String("replied")) return KVFeedbackStatus::replied;
  if (raw == QLatin1String("done")) return KVFeedbackStatus::done;
  return KVFeedbackStatus::open;
}

std::optional<QJsonObject> jsonObjectOf(const QByteArray& body) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  // An empty body is a parse error and ends here too. A top-level array parses but is still
  // refused.
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return document.object();
}

// The elements of an array of objects; empty when the value is no array or holds anything else.
QList<QJsonObject> objectsOf(const QJsonValue& value) {
  QList<QJsonObject> objects;
  if (!value.isArray()) return objects;
  for (const QJsonValue& element : value.toArray()) {
    // Returns a new empty list, so objects gathered so far are dropped as well: an array of two
    // objects and a number gives none, not two.
    if (!element.isObject()) return {};
    objects << element.toObject();
  }
  return objects;
}

}  // namespace

std::optional<KVFeedbackMessage> KVFeedbackMessage::fromJson(const QJsonObject& object) {
  // Tests presence, not type: an object with "body": null is accepted and gets an empty body.
  if (!object.contains(QLatin1String("sender")) && !object.contains(QLatin1String("body"))) return std::nullopt;
  KVFeedbackMessage message;
  message.id = integerOr(object, "id", 0);
  // Only the exact string "admin" marks a reply from the service; a missing or unknown sender
  // counts as the user.
  message.sender =
      stringOr(object, "sender") == QLatin1String("admin") ? KVFeedbackSender::admin : KVFeedbackSender::user;
  message.body = stringOr(object, "body");
  message.createdAt = integerOr(object, "created_at", 0);
  return message;
}

std::optional<KVFeedbackListItem> KVFeedbackListItem::fromJson(const QJsonObject& object) {
  // The id is the one field without a default; the others may be absent.
  const std::optional<qint64> id = jsonInteger(object.value(QLatin1String("id")));
  if (!id) return std::nullopt;
  KVFeedbackListItem item;
  item.id = *id;
  item.typeRaw = stringOr(object, "type");
  item.status = statusOf(object);
  item.content = stringOr(object, "content");
  const QJsonValue last = object.value(QLatin1String("last_message"));
  // Stays none when "last_message" is absent, null, or an object that has neither sender nor body.
  if (last.isObject()) item.lastMessage = KVFeedbackMessage::fromJson(last.toObject());
  // In a list item "images" is a number, while in a thread it is an array that has to be counted.
  item.imageCount = integerOr(object, "images", 0);
  item.unreadReplies = integerOr(object, "unread_replies", 0);
  item.createdAt = integerOr(object, "created_at", 0);
  return item;
}

std::expected<std::vector<KVFeedbackListItem>, KVFeedbackError> decodeFeedbackList(const QByteArray& body) {
  const std::optional<QJsonObject> top = jsonObjectOf(body);
  if (!top) return std::unexpected(KVFeedbackError::server(-1));
  std::vector<KVFeedbackListItem> items;
  // Elements without a usable id are skipped and the rest keep their order. A missing "items"
  // gives an empty list, not an error.
  for (const QJsonObject& element : objectsOf(top->value(QLatin1String("items"))))
    if (auto item = KVFeedbackListItem::fromJson(element)) items.push_back(std::move(*item));
  return items;
}

std::expected<KVFeedbackThread, KVFeedbackError> decodeFeedbackThread(const QByteArray& body) {
  const std::optional<QJsonObject> top = jsonObjectOf(body);
  // The check on top comes first, because the second half dereferences it.
  if (!top || !top->value(QLatin1String("feedback")).isObject()) return std::unexpected(KVFeedbackError::server(-1));
  const QJsonObject feedback = top->value(QLatin1String("feedback")).toObject();
  const std::optional<qint64> id = jsonInteger(feedback.value(QLatin1String("id")));
  if (!id) return std::unexpected(KVFeedbackError::server(-1));
  KVFeedbackThread thread;
  thread.id = *id;
  thread.typeRaw = stringOr(feedback, "type");
  thread.status = statusOf(feedback);
  thread.content = stringOr(feedback, "content");
  thread.createdAt = integerOr(feedback, "created_at", 0);
  // Counts the image objects. An array holding anything other than objects counts as 0, as
  // objectsOf then returns nothing.
  thread.imageCount = objectsOf(feedback.value(QLatin1String("images"))).size();
  for (const QJsonObject& element : objectsOf(top->value(QLatin1String("items"))))
    if (auto message = KVFeedbackMessage::fromJson(element)) thread.messages.push_back(std::move(*message));
  // Times are whole seconds, so ties are likely; the stable sort keeps those messages in the order
  // received. A message without a time has 0 and comes first.
  std::stable_sort(thread.messages.begin(), thread.messages.end(),
                   [](const KVFeedbackMessage& a, const KVFeedbackMessage& b) { return a.createdAt < b.createdAt; });
  return thread;
}

QString trimmedText(const QString& text) {
  // QChar::isSpace is the Unicode separators (Zs, Zl, Zp), U+0009..U+000D and U+0085: the white
  // space and line-break set.
  return text.trimmed();
}

namespace {

// The UTF-16 offsets where user-perceived characters start, and the text's end.
std::vector<qsizetype> characterBoundaries(const QString& text) {
  std::vector<qsizetype> bounds;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> iterator(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without an ICU iterator each UTF-16 unit counts as a character, so characterCount then equals
  // text.size().
  if (U_FAILURE(status) || !iterator) {
    for (qsizetype i = 0; i <= text.size(); ++i) bounds.push_back(i);
    return bounds;
  }
  const icu::UnicodeString unicode(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
  // The iterator refers to this string instead of copying it, so `unicode` must outlive the loop
  // below.
  iterator->setText(unicode);
  // The first boundary is 0 and the last is the text's end. For "e", a combining accent and "x"
  // the offsets are 0, 2 and 3, which means two characters.
  for (int32_t at = iterator->first(); at != icu::BreakIterator::DONE; at = iterator->next()) bounds.push_back(at);
  return bounds;
}

}  // namespace

qsizetype characterCount(const QString& text) {
  if (text.isEmpty()) return 0;
  // There is one boundary more than there are characters.
  return static_cast<qsizetype>(characterBoundaries(text).size()) - 1;
}

QString leadingCharacters(const QString& text, qsizetype count) {
  const std::vector<qsizetype> bounds = characterBoundaries(text);
  // A text of `count` characters or fewer comes back whole. With three characters there are four
  // boundaries: count 3 returns the text, count 2 cuts at bounds[2]. `count` must not be negative,
  // since it is used as an index.
  if (count + 1 >= static_cast<qsizetype>(bounds.size())) return text;
  return text.left(bounds[static_cast<std::size_t>(count)]);
}

// The request's Content-Type must announce the same boundary, and the boundary must not occur
// inside a value or an image, or the receiver would split the part there.
QByteArray buildFeedbackMultipartBody(const QByteArray& boundary, const QList<QPair<QString, QString>>& fields,
                                      const std::vector<KVFeedbackImage>& images,
                                      const std::optional<QByteArray>& log) {
  static const QByteArray crlf = "\r\n";
  QByteArray body;
  for (const auto& [name, value] : fields) {
    body += "--" + boundary + crlf;
    // The second line break makes the empty line that ends a part's headers.
    body += "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"" + crlf + crlf;
    body += value.toUtf8() + crlf;
  }
  for (const KVFeedbackImage& image : images) {
    QString fileName = image.fileName;
    // A quote would end the filename parameter early, and a line break would start a new header
    // line.
    fileName.replace(QLatin1Char('"'), QLatin1Char('_'));
    fileName.remove(QLatin1Char('\r'));
    fileName.remove(QLatin1Char('\n'));
    // Tested after the removals, because a name made of line breaks alone becomes empty only then.
    if (fileName.isEmpty()) fileName = QStringLiteral("image");
    body += "--" + boundary + crlf;
    body += "Content-Disposition: form-data; name=\"images\"; filename=\"" + fileName.toUtf8() + "\"" + crlf;
    body += "Content-Type: " + feedbackImageContentType(image.format) + crlf + crlf;
    // Image bytes go in raw, so the body is binary and must not be treated as text.
    body += image.data + crlf;
  }
  if (log) {
    body += "--" + boundary + crlf;
    body += "Content-Disposition: form-data; name=\"log\"; filename=\"kelvane-logs.gz\"" + crlf;
    body += "Content-Type: application/gzip" + crlf + crlf;
    body += *log + crlf;
  }
  // The trailing dashes mark the end of the whole body; the boundary lines above lack them.
  body += "--" + boundary + "--" + crlf;
  return body;
}

QString operatingSystemVersion(const QStringList& osReleaseFiles) {
  for (const QString& path : osReleaseFiles) {
    QFile file(path);
    // Only a file that cannot be opened leads on to the next path. The first one that opens
    // decides the result, even when it has no VERSION_ID.
    if (!file.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& rawLine : file.readAll().split('\n')) {
      const QByteArray line = rawLine.trimmed();
      if (!line.startsWith("VERSION_ID=")) continue;
      // 11 is the length of "VERSION_ID=".
      QString value = QString::fromUtf8(line.mid(11)).trimmed();
      // Quotes are removed only as a matching pair. The size test keeps a single quote character
      // from counting as both ends.
      if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
          value.back() == value.front())
        value = value.mid(1, value.size() - 2);
      // Anchored at the start only, so a suffix is ignored. "22.04" gives 22 and 04, and the
      // number conversion below turns that into "22.4.0".
      static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
      const QRegularExpressionMatch match = numbers.match(value);
      if (!match.hasMatch()) return QStringLiteral("0.0.0");
      QStringList parts;
      for (int i = 1; i <= 3; ++i) {
        bool ok = false;
        const qulonglong part = match.captured(i).toULongLong(&ok);
        // A group that did not match is empty and fails to convert, as does a number too large for
        // 64 bits; both become 0.
        parts << QString::number(ok ? part : 0);
      }
      return parts.join(QLatin1Char('.'));
    }
    return QStringLiteral("0.0.0");
  }
  return QStringLiteral("0.0.0");
}

}  // namespace kelvane
