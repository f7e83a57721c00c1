// Launching the program when the user logs in: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/kelvane.desktop. It counts as on while our file is there, is not
// hidden and is not switched off for GNOME. Switching it off removes our file, or writes a hiding
// entry when a system-wide entry of the same name would otherwise start the program.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kelvane {

// Where the entry lives and what it starts; `live()` reads the environment at each call.
struct LaunchAtLoginPlace {
  QString autostartFolder;    // $XDG_CONFIG_HOME/autostart
  QStringList systemFolders;  // <each of $XDG_CONFIG_DIRS>/autostart
  QString program;            // the program's stable path

  static LaunchAtLoginPlace live();
};

// The path the entry starts: the per-user install's current/bin/kelvane when it exists, else the
// launcher beside the running program (launcherProgramPath).
QString stableProgramPath();

bool launchAtLoginEnabled(const LaunchAtLoginPlace& place = LaunchAtLoginPlace::live());
// True when launch at login is in the wished state afterwards; false when the entry could not be
// written or removed (a read-only folder, a program path no entry can name). Nothing is logged.
bool setLaunchAtLogin(bool enabled, const LaunchAtLoginPlace& place = LaunchAtLoginPlace::live());
// Switches launch at login on once per installation: the flag
// "ai.kelvane.launchAtLogin.defaultApplied.v1" is set first, so a failure is not retried and a user
// who switched it off later is never switched back on.
void applyLaunchAtLoginDefault(const LaunchAtLoginPlace& place = LaunchAtLoginPlace::live());

}  // namespace kelvane
