// GCC 12 at -O1 reads the variant errors built below as possibly
// uninitialised QStrings inside Qt's headers; they are not.
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "update_manifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <cmath>

#include "api_transport.h"
#include "l10n.h"
#include "preferences.h"

namespace kelvane {

namespace {

const QString kAutoCheckKey = QStringLiteral("ai.kelvane.autoCheckUpdates.v1");
const QString kOfflineKey = QStringLiteral("ai.kelvane.offlineMode.v1");
const QString kLastCheckKey = QStringLiteral("ai.kelvane.lastUpdateCheck.v1");
const QString kSkippedKey = QStringLiteral("ai.kelvane.skippedUpdateVersions.v1");

// A missing key, a null and a value of another type all give the fallback, so one malformed field
// does not spoil the rest of the manifest.
QString stringOr(const QJsonObject& object, const char* key, const QString& fallback) {
  const QJsonValue value = object.value(QLatin1String(key));
  return value.isString() ? value.toString() : fallback;
}

// Nothing is converted: a 1 or the text "true" counts as no boolean and gives the fallback.
bool boolOr(const QJsonObject& object, const char* key, bool fallback) {
  const QJsonValue value = object.value(QLatin1String(key));
  return value.isBool() ? value.toBool() : fallback;
}

// A JSON number that is a whole number in range, else none.
std::optional<double> wholeNumber(const QJsonObject& object, const char* key, double low, double high) {
  // The bounds are checked while the value is still a double, because casting a double that does
  // not fit the integer type is undefined. With bounds 0 and 100, 12 passes while 12.5, -1 and the
  // text "12" give none.
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  if (std::floor(number) != number || number < low || number > high) return std::nullopt;
  return number;
}

// Keeps absent apart from empty: a key holding "" yields a present, empty string, while a missing
// or non-text value yields none.
std::optional<QString> optionalString(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

}  // namespace

QString updatePolicyRawValue(KVUpdatePolicy policy) {
  switch (policy) {
    case KVUpdatePolicy::silent: return QStringLiteral("silent");
    case KVUpdatePolicy::soft: return QStringLiteral("soft");
    case KVUpdatePolicy::force: return QStringLiteral("force");
  }
  return QStringLiteral("silent");
}

// The match is exact and case-sensitive, so "Force" gives none and the caller decides what an
// unknown policy means.
std::optional<KVUpdatePolicy> updatePolicyFromRaw(const QString& raw) {
  if (raw == QLatin1String("silent")) return KVUpdatePolicy::silent;
  if (raw == QLatin1String("soft")) return KVUpdatePolicy::soft;
  if (raw == QLatin1String("force")) return KVUpdatePolicy::force;
  return std::nullopt;
}

// Decoding cannot fail: each field is read on its own and falls back on its own, so an empty
// object gives a manifest that offers no update.
KVUpdateManifest KVUpdateManifest::fromJson(const QJsonObject& object) {
  KVUpdateManifest m;
  m.hasUpdate = boolOr(object, "has_update", false);
  // The fallback is the member's initial value, so an absent key leaves the default in place.
  m.channel = stringOr(object, "channel", m.channel);
  m.platform = stringOr(object, "platform", m.platform);
  m.version = stringOr(object, "version", {});
  m.url = stringOr(object, "url", {});
  const QJsonValue mirrors = object.value(QLatin1String("mirror_urls"));
  if (mirrors.isArray()) {
    QStringList list;
    bool allText = true;
    for (const QJsonValue& entry : mirrors.toArray()) {
      if (!entry.isString()) allText = false;
      list << entry.toString();
    }
    // An array with a non-text element does not decode as an array of strings.
    if (allText) m.mirrorUrls = list;
  }
  m.sha256 = stringOr(object, "sha256", {});
  // The upper bound lies just below 2^64 (about 1.845e19), which keeps the cast to 64 bits
  // defined; a negative, fractional or larger size leaves the member's default.
  if (auto size = wholeNumber(object, "size", 0, 1.8e19)) m.size = static_cast<std::uint64_t>(*size);
  m.minSupportedVersion = stringOr(object, "min_supported_version", {});
  const QString policy = stringOr(object, "update_policy", QStringLiteral("silent"));
  // An unknown policy text ends up as silent, the same as a missing one.
  m.updatePolicy = updatePolicyFromRaw(policy).value_or(KVUpdatePolicy::silent);
  m.isForced = boolOr(object, "is_forced", false);
  m.releaseNotes = stringOr(object, "release_notes", {});
  m.deltaUrl = optionalString(object, "delta_url");
  m.signature = optionalString(object, "signature");
  // Both bounds lie just inside the signed 64-bit range (about ±9.223e18), for the same reason as
  // with the size.
  if (auto next = wholeNumber(object, "next_check_after", -9.2e18, 9.2e18))
    m.nextCheckAfter = static_cast<qint64>(*next);
  return m;
}

QJsonObject KVUpdateManifest::toJson() const {
  QJsonObject o;
  o.insert(QStringLiteral("has_update"), hasUpdate);
  o.insert(QStringLiteral("channel"), channel);
  o.insert(QStringLiteral("platform"), platform);
  o.insert(QStringLiteral("version"), version);
  o.insert(QStringLiteral("url"), url);
  o.insert(QStringLiteral("mirror_urls"), QJsonArray::fromStringList(mirrorUrls));
  o.insert(QStringLiteral("sha256"), sha256);
  // JSON numbers are doubles here, so whole numbers are exact only up to 2^53.
  o.insert(QStringLiteral("size"), static_cast<double>(size));
  o.insert(QStringLiteral("min_supported_version"), minSupportedVersion);
  o.insert(QStringLiteral("update_policy"), updatePolicyRawValue(updatePolicy));
  o.insert(QStringLiteral("is_forced"), isForced);
  o.insert(QStringLiteral("release_notes"), releaseNotes);
  // The optional texts are left out when unset instead of written as null or "", so that fromJson
  // reads them back as none.
  if (deltaUrl) o.insert(QStringLiteral("delta_url"), *deltaUrl);
  if (signature) o.insert(QStringLiteral("signature"), *signature);
  o.insert(QStringLiteral("next_check_after"), static_cast<double>(nextCheckAfter));
  return o;
}

// The main address comes first and the mirrors follow in manifest order, with duplicates kept. The
// result is empty when no address is usable, so callers must allow for that.
QList<QUrl> KVUpdateManifest::downloadSources() const {
  QList<QUrl> sources;
  QStringList all{url};
  all += mirrorUrls;
  for (const QString& text : all) {
    if (text.isEmpty()) continue;
    const QUrl parsed(text, QUrl::StrictMode);
    // A relative address such as "files/app.tar" parses as valid but has no scheme and is dropped.
    if (parsed.isValid() && !parsed.scheme().isEmpty()) sources << parsed;
  }
  return sources;
}

QString KVUpdateCheckError::userText() const {
  using l10n::localizedString;
  if (auto* network = std::get_if<Network>(&kind))
    return localizedString(QStringLiteral("desktop.updater.errNetwork"), {network->message});
  if (auto* bad = std::get_if<BadResponse>(&kind))
    return localizedString(QStringLiteral("desktop.updater.errBadResponse"), {QString::number(bad->status)});
  if (std::holds_alternative<Offline>(kind)) return localizedString(QStringLiteral("desktop.updater.errOffline"));
  // Reached for the one kind not tested above, the decode error; a newly added kind would also get
  // this text unless it is tested first.
  return localizedString(QStringLiteral("desktop.updater.errDecode"));
}

KVUpdateFeed KVUpdateFeed::live() { return KVUpdateFeed{&fetchUpdateManifest}; }

// The status is judged before the body, so a 204 or a 404 is a bad response even if it carries
// valid JSON. With status 200, a body of "[]" is a decode error, while "{}" succeeds as a manifest
// without an update.
KVUpdateCheckResult decodeCheckReply(int status, const QByteArray& body) {
  if (status != 200) return std::unexpected(KVUpdateCheckError{KVUpdateCheckError::BadResponse{status}});
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject())
    return std::unexpected(KVUpdateCheckError{KVUpdateCheckError::Decode{}});
  return KVUpdateManifest::fromJson(document.object());
}

// The texts are taken by value because the coroutine suspends at the request: its frame then owns
// copies, where references could outlive the caller's strings.
QCoro::Task<KVUpdateCheckResult> fetchUpdateManifest(QString currentVersion, QString channel, QString installId) {
  const std::optional<QUrl> base = apiURL(apiBaseURL(), QStringLiteral("dist/check"));
  if (!base)
    co_return std::unexpected(KVUpdateCheckError{
        KVUpdateCheckError::Network{l10n::localizedString(QStringLiteral("desktop.updater.errInvalidUrl"))}});
  const QUrl url = withQueryItems(*base, {{QStringLiteral("platform"), QString::fromLatin1(kUpdatePlatform)},
                                          {QStringLiteral("current_version"), currentVersion},
                                          {QStringLiteral("channel"), channel},
                                          {QStringLiteral("install_id"), installId}});
  KVGetOptions options;
  options.timeout = std::chrono::seconds(15);
  options.useCookies = false;
  // A manifest is a few hundred bytes; anything past 1 MiB is not one.
  options.maxBodyBytes = 1 << 20;
  const auto reply = co_await httpGet(url, options);
  // Only a request that brought no reply becomes a network error here; an unwelcome HTTP status is
  // left to decodeCheckReply.
  if (!reply) co_return std::unexpected(KVUpdateCheckError{KVUpdateCheckError::Network{reply.error().message}});
  co_return decodeCheckReply(reply->status, reply->body);
}

// An empty build version shows as a dash, and --self-check prints this same text.
QString appVersionString() {
  const QString version = QStringLiteral(KELVANE_APP_VERSION);
  return version.isEmpty() ? QStringLiteral("\u2014") : version;
}

// Adds the prefix only once: "1.4.0" and "v1.4.0" both give "v1.4.0".
QString displayVersion(const QString& version) {
  return version.startsWith(QLatin1Char('v')) ? version : QStringLiteral("v") + version;
}

// With no stored choice, automatic checks are on and offline mode, below, is off.
bool loadAutoCheckPreference() { return Preferences::standard().boolean(kAutoCheckKey).value_or(true); }
void storeAutoCheckPreference(bool on) { Preferences::standard().setBoolean(kAutoCheckKey, on); }
bool loadOfflineModePreference() { return Preferences::standard().boolean(kOfflineKey).value_or(false); }
void storeOfflineModePreference(bool on) { Preferences::standard().setBoolean(kOfflineKey, on); }

std::optional<QDateTime> loadLastUpdateCheck() {
  const std::optional<QString> stored = Preferences::standard().string(kLastCheckKey);
  if (!stored) return std::nullopt;
  bool ok = false;
  const double seconds = stored->toDouble(&ok);
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!ok || !(seconds > 0)) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000.0), Qt::UTC);
}

void storeLastUpdateCheck(const std::optional<QDateTime>& date) {
  Preferences preferences = Preferences::standard();
  if (!date) {
    // Zero stands for "never checked": loadLastUpdateCheck returns none for it, whether it reads
    // back as the text "0" or as no text at all.
    preferences.setInteger(kLastCheckKey, 0);
    return;
  }
  // Stored as text in seconds with fixed decimals, since the default number format keeps six
  // significant digits and would lose most of the time. 1700000000123 ms becomes "1700000000.123".
  preferences.setString(kLastCheckKey,
                        QString::number(static_cast<double>(date->toMSecsSinceEpoch()) / 1000.0, 'f', 3));
}

// A missing or non-array value counts as an empty set, and non-text entries are passed over
// singly, unlike the manifest's mirror list, which one such entry discards whole.
std::set<QString> loadSkippedUpdateVersions() {
  std::set<QString> versions;
  const std::optional<QJsonValue> stored = Preferences::standard().json(kSkippedKey);
  if (stored && stored->isArray())
    for (const QJsonValue& entry : stored->toArray())
      if (entry.isString()) versions.insert(entry.toString());
  return versions;
}

// Rewrites the whole stored list: the set drops a version that is already there and sorts the rest
// as text, and entries the load passed over are gone after the write.
void addSkippedUpdateVersion(const QString& version) {
  std::set<QString> versions = loadSkippedUpdateVersions();
  versions.insert(version);
  QJsonArray array;
  for (const QString& entry : versions) array.append(entry);
  Preferences::standard().setJson(kSkippedKey, array);
}

}  // namespace kelvane
