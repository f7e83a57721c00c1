// The account's value records: the signed-in profile (with its anonymity, display name and avatar
// address), sign-in results, codes, the WeChat QR code and its poll, and the device list. Plain
// values, equal when every field is equal.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

namespace kelvane {

class Preferences;

struct KVAccountEntitlement {
  QString phoneMask;  // a masked phone number or e-mail address; may be empty
  std::optional<QString> nickname{};
  std::optional<QString> avatar{};  // an absolute address, or a path on the API server
  std::optional<bool> wechatBound{};
  std::optional<bool> googleBound{};
  std::optional<bool> githubBound{};

  bool operator==(const KVAccountEntitlement&) const = default;

  // Phone mask and nickname blank (spaces and tabs only) and no avatar (an avatar of one blank
  // counts as present).
  bool isAnonymous() const;
  // The nickname as stored when it is not blank, else the phone mask (maybe empty).
  QString displayName() const;
  // The avatar's address: an absolute https address as it stands (plain http only to the loopback
  // interface); a path lies below "/api/" on the host of `base`, whatever path the base has. None
  // for no avatar, another scheme (file:, data:, remote http) or an address that does not parse.
  std::optional<QUrl> avatarURL(const QUrl& base) const;
  // The same against apiBaseURL(), read on each call.
  std::optional<QUrl> avatarURL() const;

  // The stored form: "phoneMask" (required), "nickname", "avatar" and the three flags when present.
  QJsonObject toJson() const;
  // None when "phoneMask" is missing or any member has the wrong type; null reads as absent.
  static std::optional<KVAccountEntitlement> fromJson(const QJsonValue& value);
};

// The profile kept across launches ("ai.kelvane.account.profile.v1"); a stored value that does not
// read counts as none. Storing none removes it.
std::optional<KVAccountEntitlement> loadStoredProfile(const Preferences& preferences);
void storeProfile(Preferences& preferences, const std::optional<KVAccountEntitlement>& profile);

struct KVLoggedInUser {
  qint64 id = 0;
  QString phoneMask;
  std::optional<QString> nickname;
  std::optional<QString> avatar;
  bool operator==(const KVLoggedInUser&) const = default;
};

struct KVDesktopAuthResult {
  QString sessionToken;
  KVLoggedInUser user;
  bool operator==(const KVDesktopAuthResult&) const = default;
};

struct KVSmsSendResult {
  qint64 retryAfter = 0;
  std::optional<QString> devCode;
  bool operator==(const KVSmsSendResult&) const = default;
};

struct KVCaptchaChallenge {
  QString captchaId;
  QString imageDataURL;
  bool operator==(const KVCaptchaChallenge&) const = default;
};

struct KVWechatQrCode {
  QString ticket;
  QString qrCodeURL;
  qint64 expiresIn = 0;
  bool operator==(const KVWechatQrCode&) const = default;
};

struct KVWechatCheckResult {
  struct Success {
    KVLoggedInUser user;
    qint64 accountId = 0;
    bool operator==(const Success&) const = default;
  };
  struct Pending {
    bool operator==(const Pending&) const = default;
  };
  struct Scanned {
    bool operator==(const Scanned&) const = default;
  };
  struct Expired {
    bool operator==(const Expired&) const = default;
  };
  std::variant<Pending, Scanned, Expired, Success> state;
  bool operator==(const KVWechatCheckResult&) const = default;
};

struct KVDeviceInfo {
  qint64 id = 0;
  std::optional<QString> deviceName;
  std::optional<QString> platform;
  std::optional<qint64> lastActive;  // seconds since 1970-01-01 00:00 UTC
  bool isCurrent = false;
  bool operator==(const KVDeviceInfo&) const = default;
};

struct KVDeviceListResult {
  std::vector<KVDeviceInfo> devices;  // in the server's order
  qint64 maxDevices = 0;
  bool operator==(const KVDeviceListResult&) const = default;
};

// Strict readers of JSON object members, for the stored profile and the endpoints' replies. A
// required member must be there and of its type; an optional one may be missing or null. Integers
// must be whole numbers within ±2^53 (what a JSON number holds exactly); booleans only true or false.
// The error names the member.
namespace json_member {
std::expected<QString, QString> string(const QJsonObject& object, const QString& key);
std::expected<std::optional<QString>, QString> optionalString(const QJsonObject& object, const QString& key);
std::expected<qint64, QString> integer(const QJsonObject& object, const QString& key);
std::expected<std::optional<qint64>, QString> optionalInteger(const QJsonObject& object, const QString& key);
std::expected<bool, QString> boolean(const QJsonObject& object, const QString& key);
std::expected<std::optional<bool>, QString> optionalBoolean(const QJsonObject& object, const QString& key);
}  // namespace json_member

}  // namespace kelvane
