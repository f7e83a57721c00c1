#include "settings_portal.h"

namespace kelvane::test {

void SettingsPortal::switchTo(uint scheme) {
  colorScheme = scheme;
  emit SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                      QDBusVariant(QVariant::fromValue(colorScheme)));
}

void SettingsPortal::setAnimations(bool on) {
  animations = on;
  emit SettingChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"),
                      QDBusVariant(on));
}

QDBusVariant SettingsPortal::Read(const QString& ns, const QString& key) {
  if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
    // Older portals wrap the value in one more variant; the watcher reads both.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(colorScheme))));
  if (ns == QLatin1String("org.gnome.desktop.interface") && key == QLatin1String("enable-animations"))
    return QDBusVariant(animations);
  sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such setting"));
  return {};
}

SettingsPortalOnBus::SettingsPortalOnBus(const QString& connectionName)
    : name_(connectionName), bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)) {
  registered_ = bus_.isConnected() &&
                bus_.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                    QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
                bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

SettingsPortalOnBus::~SettingsPortalOnBus() {
  bus_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
  bus_.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
  QDBusConnection::disconnectFromBus(name_);
}

}  // namespace kelvane::test
