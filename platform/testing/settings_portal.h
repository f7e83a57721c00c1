// A stand-in for the desktop portal's Settings interface on the session bus, as far as the colour
// scheme and the animation switch go, for tests that change them as a desktop would. The session
// bus is the real one of scripts/x11-session.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QObject>

namespace kelvane::test {

class SettingsPortal : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public:
  uint colorScheme = 2;  // prefer light
  bool animations = true;

  // 0 no preference, 1 dark, 2 light; announced to every listener.
  void switchTo(uint scheme);
  void setAnimations(bool on);

 public slots:
  QDBusVariant Read(const QString& ns, const QString& key);

 signals:
  void SettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);
};

// The stand-in under the portal's name on the session bus, for as long as it lives.
class SettingsPortalOnBus {
 public:
  explicit SettingsPortalOnBus(const QString& connectionName);
  ~SettingsPortalOnBus();
  bool registered() const { return registered_; }

  SettingsPortal portal;

 private:
  QString name_;
  QDBusConnection bus_;
  bool registered_ = false;
};

}  // namespace kelvane::test
