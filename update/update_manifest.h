// What the updater asks the API server ("api/dist/check") and what comes back: the manifest with
// its policy, the check's errors, the running version and the updater's preferences.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <variant>

namespace kelvane {

// The platform word sent to the server and the manifest's fallback platform.
inline constexpr const char* kUpdatePlatform = "linux-x64";

enum class KVUpdatePolicy { silent, soft, force };
QString updatePolicyRawValue(KVUpdatePolicy policy);
// "silent", "soft" or "force"; any other text gives none.
std::optional<KVUpdatePolicy> updatePolicyFromRaw(const QString& raw);

struct KVUpdateManifest {
  bool hasUpdate = false;
  QString channel = QStringLiteral("stable");
  QString platform = QString::fromLatin1(kUpdatePlatform);
  QString version;
  QString url;
  QStringList mirrorUrls;
  QString sha256;
  std::uint64_t size = 0;
  QString minSupportedVersion;
  KVUpdatePolicy updatePolicy = KVUpdatePolicy::silent;
  bool isForced = false;
  QString releaseNotes;
  std::optional<QString> deltaUrl;
  std::optional<QString> signature;
  qint64 nextCheckAfter = 0;

  // Reads each key on its own; a missing, null or mistyped value takes the field's default.
  static KVUpdateManifest fromJson(const QJsonObject& object);
  // Every field under its key; delta_url and signature only when present.
  QJsonObject toJson() const;
  // `url`, then the mirrors in order; empty or unparsable entries dropped, duplicates kept.
  QList<QUrl> downloadSources() const;

  bool operator==(const KVUpdateManifest&) const = default;
};

// A check failure; its user text comes from userText().
struct KVUpdateCheckError {
  struct Network {
    QString message;
    bool operator==(const Network&) const = default;
  };
  struct BadResponse {
    int status;
    bool operator==(const BadResponse&) const = default;
  };
  struct Offline {
    bool operator==(const Offline&) const = default;
  };
  struct Decode {
    bool operator==(const Decode&) const = default;
  };
  std::variant<Network, BadResponse, Offline, Decode> kind;

  QString userText() const;
  bool operator==(const KVUpdateCheckError&) const = default;
};

using KVUpdateCheckResult = std::expected<KVUpdateManifest, KVUpdateCheckError>;

// The check operation; live() is fetchUpdateManifest.
struct KVUpdateFeed {
  std::function<QCoro::Task<KVUpdateCheckResult>(QString currentVersion, QString channel, QString installId)> check;
  static KVUpdateFeed live();
};

// Decodes a check reply: status 200 with a JSON object gives the manifest; a body that is no JSON
// object is `decode`; any other status is `badResponse`.
KVUpdateCheckResult decodeCheckReply(int status, const QByteArray& body);

// One GET to apiBaseURL + "api/dist/check" with platform, current_version, channel and install_id
// in that order; 15 s time-out; no cookies.
QCoro::Task<KVUpdateCheckResult> fetchUpdateManifest(QString currentVersion, QString channel, QString installId);

// The running program's version as the build gave it; "—" when the build gave none.
QString appVersionString();

// "v" in front unless the version begins with one.
QString displayVersion(const QString& version);

// The updater's preferences ("ai.kelvane.*.v1" keys in the user's settings file).
bool loadAutoCheckPreference();
void storeAutoCheckPreference(bool on);
bool loadOfflineModePreference();
void storeOfflineModePreference(bool on);
std::optional<QDateTime> loadLastUpdateCheck();
void storeLastUpdateCheck(const std::optional<QDateTime>& date);
std::set<QString> loadSkippedUpdateVersions();
void addSkippedUpdateVersion(const QString& version);

}  // namespace kelvane
