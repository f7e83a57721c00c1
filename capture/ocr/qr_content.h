// What a QR code's text means: a web link, Wi-Fi credentials, an e-mail, a phone number, a text
// message, a map position, a contact or plain text, with the fields each offers actions for.
// Parsing is a pure function of the text; whatever is not recognised becomes plain text.
#pragma once

#include <QHash>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>
#include <variant>

namespace kelvane {

struct KVQRContent {
  struct Url {
    QUrl url;
    bool operator==(const Url&) const = default;
  };
  struct Wifi {
    QString ssid;
    std::optional<QString> password;
    bool operator==(const Wifi&) const = default;
  };
  struct Email {
    QString address;
    std::optional<QString> subject;
    std::optional<QString> body;
    bool operator==(const Email&) const = default;
  };
  struct Phone {
    QString number;
    bool operator==(const Phone&) const = default;
  };
  struct Sms {
    QString number;
    std::optional<QString> body;
    bool operator==(const Sms&) const = default;
  };
  struct Geo {
    double lat = 0;
    double lon = 0;
    bool operator==(const Geo&) const = default;
  };
  struct Contact {
    std::optional<QString> name;
    std::optional<QString> detail;
    bool operator==(const Contact&) const = default;
  };
  struct Text {
    QString text;
    bool operator==(const Text&) const = default;
  };
  using Value = std::variant<Url, Wifi, Email, Phone, Sms, Geo, Contact, Text>;

  Value value;
  bool operator==(const KVQRContent&) const = default;

  // Never fails: anything unrecognised is `Text` of the trimmed payload.
  static KVQRContent parse(QStringView payload);

  // An absolute http or https URL with a host; text with whitespace is none.
  static std::optional<QUrl> httpURL(QStringView text);
  static std::optional<KVQRContent> parseWifi(QStringView text);
  static std::optional<KVQRContent> parseSMS(QStringView text);
  static std::optional<KVQRContent> parseGeo(QStringView text);
  static KVQRContent parseMailto(QStringView text);
  static KVQRContent parseVCard(QStringView text);
  // MECARD-style "KEY:value;" fields, keys upper-cased, the first occurrence of a key kept.
  static QHash<QString, QString> fields(QStringView text);
  static QString mecardName(QStringView value);
};

}  // namespace kelvane
