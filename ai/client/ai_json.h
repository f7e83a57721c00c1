// The JSON codec of the cloud image service's records. A record is described once, by a table of
// its fields (JSON key, member, how the key is read and how it is written), and read and written by
// the templates below; no record is parsed by hand.
//
// Four ways of reading a key:
//   required   the key must be there, not null, with the right JSON type;
//   optional   missing or null leaves the member absent (or at its initial value); a wrong type fails;
//   defaulted  missing or null keeps the member's initial value; a wrong type fails;
//   lenient    missing, null or a wrong type all keep the member's initial value.
// A record's defaults are the initial values of its struct's members. Integers are JSON numbers
// holding a whole number within the signed 64-bit range ("5.0" reads as 5; 2.5 and 2^63 fail);
// booleans are JSON true and false only. A failure names the path of the key that failed.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <array>
#include <expected>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelvane::aijson {

// Why a record did not decode: the path of the key ("turns[2].state", empty for the document
// itself) and what was wrong with it.
struct DecodeError {
  QString path;
  QString problem;

  // `path: problem`, or the problem alone for the document.
  QString description() const;
  // The same failure seen from the record that holds `key`.
  DecodeError under(const QString& key) const;
  bool operator==(const DecodeError&) const = default;
};

template <class T>
using Decoded = std::expected<T, DecodeError>;

DecodeError wrongType(const char* expected);

// The value codecs: read(QJsonValue) and write(value). Records and enumerations get theirs from
// the macros and traits further down.
template <class T>
struct Codec;

template <>
struct Codec<QString> {
  static Decoded<QString> read(const QJsonValue& value);
  static QJsonValue write(const QString& value) { return value; }
};

template <>
struct Codec<qint64> {
  static Decoded<qint64> read(const QJsonValue& value);
  static QJsonValue write(qint64 value) { return value; }
};

template <>
struct Codec<bool> {
  static Decoded<bool> read(const QJsonValue& value);
  static QJsonValue write(bool value) { return value; }
};

// A JSON object whose values are all strings.
template <>
struct Codec<QMap<QString, QString>> {
  static Decoded<QMap<QString, QString>> read(const QJsonValue& value);
  static QJsonValue write(const QMap<QString, QString>& value);
};

template <class T>
struct Codec<std::vector<T>> {
  static Decoded<std::vector<T>> read(const QJsonValue& value) {
    if (!value.isArray()) return std::unexpected(wrongType("array"));
    const QJsonArray array = value.toArray();
    std::vector<T> out;
    out.reserve(static_cast<size_t>(array.size()));
    for (qsizetype i = 0; i < array.size(); ++i) {
      auto element = Codec<T>::read(array.at(i));
      if (!element) return std::unexpected(element.error().under(QStringLiteral("[%1]").arg(i)));
      out.push_back(std::move(*element));
    }
    return out;
  }
  static QJsonValue write(const std::vector<T>& value) {
    QJsonArray array;
    for (const T& element : value) array.append(Codec<T>::write(element));
    return array;
  }
};

// Enumerations written as their words: a specialisation of EnumWords<E> lists each case with its
// word, in case order. Reading accepts exactly those words (case-sensitive).
template <class E>
struct EnumWords;

template <class E>
concept WordEnum = requires {
  EnumWords<E>::words;
};

template <WordEnum E>
std::optional<E> parseWord(const QString& text) {
  for (const auto& [value, word] : EnumWords<E>::words)
    if (text == QLatin1String(word)) return value;
  return std::nullopt;
}

template <WordEnum E>
QString wordOf(E value) {
  for (const auto& [candidate, word] : EnumWords<E>::words)
    if (candidate == value) return QString::fromLatin1(word);
  return {};
}

// Every case, in case order.
template <WordEnum E>
std::vector<E> allCases() {
  std::vector<E> out;
  for (const auto& entry : EnumWords<E>::words) out.push_back(entry.first);
  return out;
}

DecodeError unknownWord(const QString& text);

template <WordEnum E>
struct Codec<E> {
  static Decoded<E> read(const QJsonValue& value) {
    auto text = Codec<QString>::read(value);
    if (!text) return std::unexpected(text.error());
    if (auto parsed = parseWord<E>(*text)) return *parsed;
    return std::unexpected(unknownWord(*text));
  }
  static QJsonValue write(E value) { return wordOf(value); }
};

// ---- Field tables ----

enum class Regime { required, optional, defaulted, lenient };

// How a field is written: `automatic` writes an optional member only when present and every other
// member always; `nullWhenAbsent` writes an absent optional as JSON null; `trimmedWhenNotBlank`
// writes an optional text trimmed of white space and line breaks, and nothing when that is empty.
enum class Write { automatic, nullWhenAbsent, trimmedWhenNotBlank };

template <class M>
struct ValueOf {
  using type = M;
  static constexpr bool optional = false;
};
template <class T>
struct ValueOf<std::optional<T>> {
  using type = T;
  static constexpr bool optional = true;
};

// One field: its JSON key, the member, the regime, the writing rule and the codec of its value
// (the member's own type unless a field names another, such as a lenient map of scalars).
template <class R, class M, class C>
struct Field {
  const char* key;
  M R::*member;
  Regime regime;
  Write write = Write::automatic;

  constexpr Field writing(Write how) const { return Field{key, member, regime, how}; }
};

template <class C = void, class R, class M>
constexpr auto field(Regime regime, const char* key, M R::*member) {
  using Value = typename ValueOf<M>::type;
  using UsedCodec = std::conditional_t<std::is_void_v<C>, Codec<Value>, C>;
  return Field<R, M, UsedCodec>{key, member, regime};
}
template <class C = void, class R, class M>
constexpr auto required(const char* key, M R::*member) {
  static_assert(!ValueOf<M>::optional, "a required member is never absent");
  return field<C>(Regime::required, key, member);
}
template <class C = void, class R, class M>
constexpr auto optional(const char* key, M R::*member) {
  return field<C>(Regime::optional, key, member);
}
template <class C = void, class R, class M>
constexpr auto defaulted(const char* key, M R::*member) {
  return field<C>(Regime::defaulted, key, member);
}
template <class C = void, class R, class M>
constexpr auto lenient(const char* key, M R::*member) {
  return field<C>(Regime::lenient, key, member);
}

// Reads one field of `object` into `record`; a failure names the key.
template <class R, class M, class C>
std::optional<DecodeError> readField(const QJsonObject& object, R& record, const Field<R, M, C>& f) {
  const QString key = QString::fromLatin1(f.key);
  const auto it = object.constFind(key);
  const bool missing = it == object.constEnd();
  if (missing || it->isNull()) {
    if (f.regime != Regime::required) return std::nullopt;
    return DecodeError{key, missing ? QStringLiteral("missing") : QStringLiteral("null")};
  }
  auto value = C::read(*it);
  if (!value) {
    if (f.regime == Regime::lenient) return std::nullopt;
    return value.error().under(key);
  }
  record.*f.member = std::move(*value);
  return std::nullopt;
}

QString trimmedText(const QString& text);

template <class R, class M, class C>
void writeField(QJsonObject& object, const R& record, const Field<R, M, C>& f) {
  const QString key = QString::fromLatin1(f.key);
  const M& member = record.*f.member;
  if constexpr (ValueOf<M>::optional) {
    if constexpr (std::is_same_v<typename ValueOf<M>::type, QString>) {
      if (f.write == Write::trimmedWhenNotBlank) {
        if (!member) return;
        const QString text = trimmedText(*member);
        if (!text.isEmpty()) object.insert(key, text);
        return;
      }
    }
    if (member)
      object.insert(key, C::write(*member));
    else if (f.write == Write::nullWhenAbsent)
      object.insert(key, QJsonValue::Null);
  } else {
    object.insert(key, C::write(member));
  }
}

// A record from a JSON object by its field table, in table order; the first failure ends it.
template <class R, class... F>
Decoded<R> readRecord(const QJsonValue& value, const std::tuple<F...>& fields) {
  if (!value.isObject()) return std::unexpected(wrongType("object"));
  const QJsonObject object = value.toObject();
  R record{};
  std::optional<DecodeError> failure;
  std::apply([&](const auto&... f) { ((failure = failure ? failure : readField(object, record, f)), ...); }, fields);
  if (failure) return std::unexpected(*failure);
  return record;
}

template <class R, class... F>
QJsonObject writeRecord(const R& record, const std::tuple<F...>& fields) {
  QJsonObject object;
  std::apply([&](const auto&... f) { (writeField(object, record, f), ...); }, fields);
  return object;
}

// A whole reply body: JSON (valid UTF-8) holding one value of T.
Decoded<QJsonValue> parseDocument(const QByteArray& body);

template <class T>
Decoded<T> decode(const QByteArray& body) {
  auto value = parseDocument(body);
  if (!value) return std::unexpected(value.error());
  return Codec<T>::read(*value);
}

// Compact JSON text of a record.
QByteArray compactText(const QJsonValue& value);

template <class T>
QByteArray encode(const T& value) {
  return compactText(Codec<T>::write(value));
}

// Shortest decimal text that reads back as the same double, without the process locale.
QString shortestText(double value);

}  // namespace kelvane::aijson

// Declares the codec of a record type; its .cpp defines read and write over the record's field
// table (KELVANE_AI_RECORD_CODEC_BODY there).
#define KELVANE_AI_RECORD_CODEC(Record)                                             \
  template <>                                                                       \
  struct kelvane::aijson::Codec<kelvane::Record> {                                  \
    static kelvane::aijson::Decoded<kelvane::Record> read(const QJsonValue& value); \
    static QJsonValue write(const kelvane::Record& value);                          \
  }

// A record that is only ever sent: its codec writes.
#define KELVANE_AI_SENT_RECORD_CODEC(Record)               \
  template <>                                              \
  struct kelvane::aijson::Codec<kelvane::Record> {         \
    static QJsonValue write(const kelvane::Record& value); \
  }

// Defines the codec of `Record` from the field table `table` (an expression of std::tuple).
#define KELVANE_AI_RECORD_CODEC_BODY(Record, table)                                                                  \
  kelvane::aijson::Decoded<kelvane::Record> kelvane::aijson::Codec<kelvane::Record>::read(const QJsonValue& value) { \
    return readRecord<kelvane::Record>(value, table);                                                                \
  }                                                                                                                  \
  QJsonValue kelvane::aijson::Codec<kelvane::Record>::write(const kelvane::Record& value) {                          \
    return writeRecord(value, table);                                                                                \
  }
