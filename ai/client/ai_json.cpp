/*
 * Converts between JSON bytes and the values the header's templates work with, and builds the
 * errors that say where a read failed. On the way in, parseDocument turns a body into a QJsonValue
 * and a codec's read takes it from there; on the way out, a codec's write hands its value to
 * compactText. A failure starts with an empty path at the value itself and gains one key from each
 * enclosing level as it is returned outwards.
 */
#include "ai_json.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <charconv>
#include <limits>

namespace kelvane::aijson {

QString DecodeError::description() const { return path.isEmpty() ? problem : path + QStringLiteral(": ") + problem; }

// Builds the path from the inside out: "state" under "[2]" becomes "[2].state", and that under
// "turns" becomes "turns[2].state". An index attaches without a dot.
DecodeError DecodeError::under(const QString& key) const {
  QString joined = key;
  if (!path.isEmpty()) joined += path.startsWith(QLatin1Char('[')) ? path : QLatin1Char('.') + path;
  return DecodeError{joined, problem};
}

DecodeError wrongType(const char* expected) {
  return DecodeError{QString(), QStringLiteral("wrong type, expected %1").arg(QLatin1String(expected))};
}

DecodeError unknownWord(const QString& text) {
  return DecodeError{QString(), QStringLiteral("unknown word \"%1\"").arg(text)};
}

Decoded<QString> Codec<QString>::read(const QJsonValue& value) {
  if (!value.isString()) return std::unexpected(wrongType("text"));
  return value.toString();
}

Decoded<qint64> Codec<qint64>::read(const QJsonValue& value) {
  if (!value.isDouble()) return std::unexpected(wrongType("integer"));
  // toInteger gives its fallback for a fraction or a value beyond 64 bits; two different fallbacks
  // tell that apart from a stored value equal to one of them.
  const qint64 low = value.toInteger(std::numeric_limits<qint64>::min());
  const qint64 high = value.toInteger(std::numeric_limits<qint64>::max());
  // 2.5 comes back as the minimum from one call and the maximum from the other, so it fails; a
  // stored 9223372036854775807 comes back as itself twice and passes.
  if (low != high) return std::unexpected(DecodeError{QString(), QStringLiteral("not a 64-bit whole number")});
  return low;
}

Decoded<bool> Codec<bool>::read(const QJsonValue& value) {
  if (!value.isBool()) return std::unexpected(wrongType("boolean"));
  return value.toBool();
}

Decoded<QMap<QString, QString>> Codec<QMap<QString, QString>>::read(const QJsonValue& value) {
  if (!value.isObject()) return std::unexpected(wrongType("object of texts"));
  const QJsonObject object = value.toObject();
  QMap<QString, QString> out;
  for (auto it = object.begin(); it != object.end(); ++it) {
    auto text = Codec<QString>::read(it.value());
    // One entry that is not a string, null included, fails the whole map.
    if (!text) return std::unexpected(text.error().under(it.key()));
    out.insert(it.key(), *text);
  }
  return out;
}

QJsonValue Codec<QMap<QString, QString>>::write(const QMap<QString, QString>& value) {
  QJsonObject object;
  for (auto it = value.begin(); it != value.end(); ++it) object.insert(it.key(), it.value());
  return object;
}

QString trimmedText(const QString& text) { return text.trimmed(); }

Decoded<QJsonValue> parseDocument(const QByteArray& body) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError)
    return std::unexpected(
        DecodeError{QString(), QStringLiteral("not JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset)});
  if (document.isArray()) return QJsonValue(document.array());
  return QJsonValue(document.object());
}

QByteArray compactText(const QJsonValue& value) {
  if (value.isArray()) return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
  return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

QString shortestText(double value) {
  char buffer[64];
  // No terminator is written, so the length comes from result.ptr. The shortest form of a double
  // needs at most 24 characters, well within the buffer.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return QString::fromLatin1(buffer, result.ptr - buffer);
}

}  // namespace kelvane::aijson
