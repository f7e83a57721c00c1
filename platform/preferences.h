// The user's preferences: one settings file, $XDG_CONFIG_HOME/Kelvane/Kelvane.conf (else
// ~/.config/Kelvane/Kelvane.conf), with keys of the form ai.kelvane.<area>.<name>.v<N>. A value
// that does not read as the type asked for counts as absent. Every setter, remove included, posts
// kPreferencesDidChange (notification_hub.h) once the file is written; PreferencesWatch adds the
// changes other processes make.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace kelvane {

class Preferences {
 public:
  // The user's file, located at each call so that tests can move it through XDG_CONFIG_HOME.
  static Preferences standard();
  explicit Preferences(QString filePath);

  const QString& filePath() const { return filePath_; }

  bool contains(const QString& key) const;
  std::optional<QString> string(const QString& key) const;
  // "true" or "false"; anything else is absent.
  std::optional<bool> boolean(const QString& key) const;
  // A whole number written in decimal; anything else is absent.
  std::optional<qint64> integer(const QString& key) const;
  // A structured value stored as JSON text (dates in ISO 8601); text that does not parse is absent.
  std::optional<QJsonValue> json(const QString& key) const;

  void setString(const QString& key, const QString& value);
  void setBoolean(const QString& key, bool value);
  void setInteger(const QString& key, qint64 value);
  void setJson(const QString& key, const QJsonValue& value);
  void remove(const QString& key);

 private:
  QString filePath_;
};

// The settings file as this process's last write left it: its SHA-256 (empty before any write) and
// a number that grows with every write, so that a watch on the file can tell this process's writes
// from another process's, and take each of them for its own once only.
struct OwnPreferencesWrite {
  QByteArray digest;
  quint64 generation = 0;
};
OwnPreferencesWrite lastOwnPreferencesWrite(const QString& filePath);

// The installation's identifier: the lower-case UUID stored under "ai.kelvane.installId.v1", made
// and stored on first use. Callable from any thread.
QString appInstallIdentifier();

}  // namespace kelvane
