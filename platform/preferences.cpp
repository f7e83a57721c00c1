#include "preferences.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QUuid>

#include <map>
#include <mutex>

#include "notification_hub.h"

namespace kelvane {

namespace {

// Each call opens its own QSettings: instances are cheap, may be used on any thread, share one
// in-process cache of the file and write changes back (atomically) when they go.
QSettings open(const QString& path) { return QSettings(path, QSettings::IniFormat); }

std::mutex& digestLock() {
  static std::mutex lock;
  return lock;
}

std::map<QString, OwnPreferencesWrite>& ownWrites() {
  static std::map<QString, OwnPreferencesWrite> writes;
  return writes;
}

QByteArray fileDigest(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Called once a setter's QSettings has gone, so that the file holds the change.
void announce(const QString& path) {
  {
    std::lock_guard guard(digestLock());
    OwnPreferencesWrite& write = ownWrites()[path];
    write.digest = fileDigest(path);
    ++write.generation;
  }
  NotificationHub::shared().post(QString::fromLatin1(kPreferencesDidChange), path);
}

}  // namespace

Preferences Preferences::standard() {
  const QString folder =
      QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Kelvane");
  return Preferences(folder + QStringLiteral("/Kelvane.conf"));
}

Preferences::Preferences(QString filePath) : filePath_(std::move(filePath)) {}

bool Preferences::contains(const QString& key) const { return open(filePath_).contains(key); }

std::optional<QString> Preferences::string(const QString& key) const {
  const QVariant v = open(filePath_).value(key);
  if (!v.isValid() || !v.canConvert<QString>() || v.typeId() == QMetaType::QStringList) return std::nullopt;
  return v.toString();
}

std::optional<bool> Preferences::boolean(const QString& key) const {
  const QVariant v = open(filePath_).value(key);
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  const QString text = v.toString();
  if (text == QLatin1String("true")) return true;
  if (text == QLatin1String("false")) return false;
  return std::nullopt;
}

std::optional<qint64> Preferences::integer(const QString& key) const {
  const QVariant v = open(filePath_).value(key);
  if (!v.isValid()) return std::nullopt;
  bool ok = false;
  const qint64 n = v.toString().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return n;
}

std::optional<QJsonValue> Preferences::json(const QString& key) const {
  const auto text = string(key);
  if (!text) return std::nullopt;
  // Wrapped in an array so that scalars parse as well as objects and arrays.
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text->toUtf8() + QByteArray("]"), &error);
  if (error.error != QJsonParseError::NoError || doc.array().size() != 1) return std::nullopt;
  return doc.array().at(0);
}

void Preferences::setString(const QString& key, const QString& value) {
  open(filePath_).setValue(key, value);
  announce(filePath_);
}

void Preferences::setBoolean(const QString& key, bool value) {
  open(filePath_).setValue(key, value);
  announce(filePath_);
}

void Preferences::setInteger(const QString& key, qint64 value) {
  open(filePath_).setValue(key, value);
  announce(filePath_);
}

void Preferences::setJson(const QString& key, const QJsonValue& value) {
  const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  // Strip the wrapping brackets again.
  setString(key, QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2)));
}

void Preferences::remove(const QString& key) {
  open(filePath_).remove(key);
  announce(filePath_);
}

OwnPreferencesWrite lastOwnPreferencesWrite(const QString& filePath) {
  std::lock_guard guard(digestLock());
  const auto found = ownWrites().find(filePath);
  return found == ownWrites().end() ? OwnPreferencesWrite() : found->second;
}

QString appInstallIdentifier() {
  static const QString key = QStringLiteral("ai.kelvane.installId.v1");
  // Two threads asking at once get the same identifier.
  static std::mutex lock;
  std::lock_guard guard(lock);
  Preferences preferences = Preferences::standard();
  if (auto stored = preferences.string(key); stored && !stored->isEmpty()) return *stored;
  const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
  preferences.setString(key, made);
  return made;
}

}  // namespace kelvane
