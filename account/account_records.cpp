/*
 * Keeps the profile in the preferences and supplies the strict JSON member readers. The readers
 * are layered: a converter judges one value, `required` turns its refusal into an error naming the
 * key, `optional` lets absence through first, and the json_member functions fix type and
 * converter. fromJson reads with them what toJson wrote, so the member names in both must agree.
 * Avatar addresses are worked out on each call and not stored.
 */
#include "account_records.h"

#include <cmath>

#include "api_transport.h"
#include "preferences.h"

namespace kelvane {

namespace {

// Loading, storing and removing share this key; with another value, profiles already stored would
// no longer be found.
const QString kProfileKey = QStringLiteral("ai.kelvane.account.profile.v1");

// Spaces and tabs only: a newline is not blank here.
bool blank(const QString& text) {
  // An empty text is blank too, since all_of holds for an empty range.
  return std::ranges::all_of(text, [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); });
}

QString wrongType(const QString& key) { return QStringLiteral("member \"%1\" has the wrong type").arg(key); }
QString missing(const QString& key) { return QStringLiteral("member \"%1\" is missing").arg(key); }

bool absent(const QJsonObject& object, const QString& key) {
  const QJsonValue value = object.value(key);
  return value.isUndefined() || value.isNull();
}

// One member read with `convert` (none when the value has the wrong type); `optional` lets a
// missing or null member through as none.
template <class T, class Convert>
std::expected<T, QString> required(const QJsonObject& object, const QString& key, Convert convert) {
  const QJsonValue value = object.value(key);
  // Only an absent key is "missing" here. An explicit null goes on to the converter, which refuses
  // it, so it is reported as a wrong type.
  if (value.isUndefined()) return std::unexpected(missing(key));
  std::optional<T> converted = convert(value);
  if (!converted) return std::unexpected(wrongType(key));
  return std::move(*converted);
}

template <class T, class Convert>
std::expected<std::optional<T>, QString> optional(const QJsonObject& object, const QString& key, Convert convert) {
  // Null has to be caught before `required`, which would refuse it as a wrong type.
  if (absent(object, key)) return std::optional<T>();
  auto read = required<T>(object, key, convert);
  if (!read) return std::unexpected(read.error());
  return std::optional<T>(std::move(*read));
}

std::optional<QString> asString(const QJsonValue& value) {
  return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

std::optional<qint64> asInteger(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  constexpr double kExact = 9007199254740992.0;  // 2^53
  // The range is checked before the cast because converting a double that does not fit into qint64
  // is undefined behaviour. So 3.0 gives 3, 3.5 gives none, and 1e300 is whole but refused for its
  // size.
  if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > kExact) return std::nullopt;
  return static_cast<qint64>(number);
}

std::optional<bool> asBoolean(const QJsonValue& value) {
  return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

}  // namespace

namespace json_member {

std::expected<QString, QString> string(const QJsonObject& object, const QString& key) {
  return required<QString>(object, key, asString);
}
std::expected<std::optional<QString>, QString> optionalString(const QJsonObject& object, const QString& key) {
  return optional<QString>(object, key, asString);
}
std::expected<qint64, QString> integer(const QJsonObject& object, const QString& key) {
  return required<qint64>(object, key, asInteger);
}
std::expected<std::optional<qint64>, QString> optionalInteger(const QJsonObject& object, const QString& key) {
  return optional<qint64>(object, key, asInteger);
}
std::expected<bool, QString> boolean(const QJsonObject& object, const QString& key) {
  return required<bool>(object, key, asBoolean);
}
std::expected<std::optional<bool>, QString> optionalBoolean(const QJsonObject& object, const QString& key) {
  return optional<bool>(object, key, asBoolean);
}

}  // namespace json_member

// The three binding flags play no part: a profile with only `wechatBound` set to true is still
// anonymous.
bool KVAccountEntitlement::isAnonymous() const {
  return blank(phoneMask) && (!nickname || blank(*nickname)) && (!avatar || avatar->isEmpty());
}

QString KVAccountEntitlement::displayName() const {
  if (nickname && !blank(*nickname)) return *nickname;
  return phoneMask;
}

std::optional<QUrl> KVAccountEntitlement::avatarURL(const QUrl& base) const {
  if (!avatar || avatar->isEmpty()) return std::nullopt;
  const QUrl absolute(*avatar, QUrl::StrictMode);
  // A value with a scheme is decided in this branch; when refused it is not tried again as a path.
  if (absolute.isValid() && !absolute.scheme().isEmpty()) {
    if (!isPermittedRequestUrl(absolute)) return std::nullopt;
    return absolute;
  }
  // Both "/a/b.png" and "a/b.png" become "/api/a/b.png". The prefix also keeps a value that starts
  // with two slashes a path: "//x/y.png" becomes "/api//x/y.png" and cannot name another host.
  const QString path =
      avatar->startsWith(QLatin1Char('/')) ? QStringLiteral("/api") + *avatar : QStringLiteral("/api/") + *avatar;
  const QUrl relative(path, QUrl::StrictMode);
  if (!relative.isValid()) return std::nullopt;
  const QUrl resolved = base.resolved(relative);
  // Scheme and host come from `base` here, so the permission check is made on the resolved
  // address.
  if (!resolved.isValid() || !isPermittedRequestUrl(resolved)) return std::nullopt;
  return resolved;
}

std::optional<QUrl> KVAccountEntitlement::avatarURL() const { return avatarURL(apiBaseURL()); }

QJsonObject KVAccountEntitlement::toJson() const {
  // Absent members are left out, not written as null or false, so "not known" and "not bound" stay
  // apart: a false flag comes back as false, an unset one as none.
  QJsonObject object{{QStringLiteral("phoneMask"), phoneMask}};
  if (nickname) object.insert(QStringLiteral("nickname"), *nickname);
  if (avatar) object.insert(QStringLiteral("avatar"), *avatar);
  if (wechatBound) object.insert(QStringLiteral("wechatBound"), *wechatBound);
  if (googleBound) object.insert(QStringLiteral("googleBound"), *googleBound);
  if (githubBound) object.insert(QStringLiteral("githubBound"), *githubBound);
  return object;
}

std::optional<KVAccountEntitlement> KVAccountEntitlement::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  auto phoneMask = json_member::string(object, QStringLiteral("phoneMask"));
  auto nickname = json_member::optionalString(object, QStringLiteral("nickname"));
  auto avatar = json_member::optionalString(object, QStringLiteral("avatar"));
  auto wechat = json_member::optionalBoolean(object, QStringLiteral("wechatBound"));
  auto google = json_member::optionalBoolean(object, QStringLiteral("googleBound"));
  auto github = json_member::optionalBoolean(object, QStringLiteral("githubBound"));
  // One unreadable member discards the whole profile; no partly filled one is returned.
  if (!phoneMask || !nickname || !avatar || !wechat || !google || !github) return std::nullopt;
  // The values are matched by position. The last three have the same type, so a changed field
  // order in the struct would still compile and mix up the flags.
  return KVAccountEntitlement{*phoneMask, *nickname, *avatar, *wechat, *google, *github};
}

std::optional<KVAccountEntitlement> loadStoredProfile(const Preferences& preferences) {
  const std::optional<QJsonValue> stored = preferences.json(kProfileKey);
  if (!stored) return std::nullopt;
  return KVAccountEntitlement::fromJson(*stored);
}

void storeProfile(Preferences& preferences, const std::optional<KVAccountEntitlement>& profile) {
  if (profile)
    preferences.setJson(kProfileKey, profile->toJson());
  else
    preferences.remove(kProfileKey);
}

}  // namespace kelvane
