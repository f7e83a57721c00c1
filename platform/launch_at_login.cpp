#include "launch_at_login.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

#include "file_manager_integration.h"
#include "preferences.h"
#include "program_location.h"

namespace kelvane {

namespace {

const QString kEntryName = QStringLiteral("kelvane.desktop");
const QString kDefaultAppliedKey = QStringLiteral("ai.kelvane.launchAtLogin.defaultApplied.v1");

bool writeEntry(const LaunchAtLoginPlace& place, bool hidden) {
  // A line break would end the Exec line and start keys of the caller's choosing.
  if (place.program.isEmpty() || place.program.contains(QLatin1Char('\n')) || place.program.contains(QLatin1Char('\r')))
    return false;
  if (!QDir().mkpath(place.autostartFolder)) return false;
  QSaveFile file(place.autostartFolder + QLatin1Char('/') + kEntryName);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Kelvane\nExec=") +
                 desktopExecArgument(place.program) + QStringLiteral("\nIcon=kelvane\nTerminal=false\n");
  if (hidden) text += QStringLiteral("Hidden=true\n");
  file.write(text.toUtf8());
  return file.commit();
}

bool systemEntryExists(const LaunchAtLoginPlace& place) {
  return std::ranges::any_of(place.systemFolders, [](const QString& folder) {
    return QFileInfo::exists(folder + QLatin1Char('/') + kEntryName);
  });
}

}  // namespace

LaunchAtLoginPlace LaunchAtLoginPlace::live() {
  LaunchAtLoginPlace place;
  const XdgFolders folders = XdgFolders::fromEnvironment();
  place.autostartFolder = folders.configHome + QStringLiteral("/autostart");
  for (const QString& dir : folders.configDirs) place.systemFolders << dir + QStringLiteral("/autostart");
  place.program = stableProgramPath();
  return place;
}

QString stableProgramPath() {
  const QString installed = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                            QStringLiteral("/Kelvane/install/current/bin/kelvane");
  if (QFileInfo(installed).isExecutable()) return installed;
  return launcherProgramPath();
}

bool launchAtLoginEnabled(const LaunchAtLoginPlace& place) {
  const QString path = place.autostartFolder + QLatin1Char('/') + kEntryName;
  if (!QFileInfo(path).isFile()) return false;
  const auto keys = readKeyFile(path);
  if (!keys) return false;
  const auto group = keys->find(QStringLiteral("Desktop Entry"));
  const auto value = [&](const QString& key) {
    if (group == keys->end()) return QString();
    const auto it = group->second.find(key);
    return it == group->second.end() ? QString() : it->second;
  };
  return value(QStringLiteral("Hidden")) != QStringLiteral("true") &&
         value(QStringLiteral("X-GNOME-Autostart-enabled")) != QStringLiteral("false");
}

bool setLaunchAtLogin(bool enabled, const LaunchAtLoginPlace& place) {
  if (launchAtLoginEnabled(place) == enabled) return true;
  if (enabled) return writeEntry(place, false);
  if (systemEntryExists(place)) return writeEntry(place, true);
  return QFile::remove(place.autostartFolder + QLatin1Char('/') + kEntryName);
}

void applyLaunchAtLoginDefault(const LaunchAtLoginPlace& place) {
  Preferences preferences = Preferences::standard();
  if (preferences.boolean(kDefaultAppliedKey).value_or(false)) return;
  preferences.setBoolean(kDefaultAppliedKey, true);
  setLaunchAtLogin(true, place);
}

}  // namespace kelvane
