// The program's two files, side by side in one folder: `kelvane`, the small launcher that users,
// desktop entries, autostart and the updater start, and `kelvane-app`, the full program the
// launcher replaces itself with when no running program takes its command line.
#pragma once

#include <QString>

namespace kelvane {

inline constexpr char kLauncherProgramName[] = "kelvane";
inline constexpr char kFullProgramName[] = "kelvane-app";

// The file to name wherever the program is started later (desktop and autostart entries, the
// start-up banner): the launcher beside this executable when this is the full program and the
// launcher is there, else this executable.
QString launcherProgramPath();

}  // namespace kelvane
