// The `kelvane` launcher: the small program a user, the desktop and the updater start. It links Qt
// Core only, so that a later start hands its command line to the running program without loading
// the full program's libraries; otherwise it replaces itself (execv, same argv and pid) with the
// full program `kelvane-app` installed beside it.
#pragma once

#include <string>

#include "program_location.h"

namespace kelvane {

// True when the command line must reach the full program as it stands, without a hand-over first:
// --self-check (it checks the full program), and the flags and variable with which an updated,
// restarted or moved copy waits for the old process to end before it takes the socket (a hand-over
// now would reach the old process on its way out). `movedFromVariable` is the value of
// KELVANE_RELAUNCH_AFTER_PID, or null.
bool launcherPassesThrough(int argc, const char* const* argv, const char* movedFromVariable);

// The full program beside the executable `launcher` (a resolved path).
std::string fullProgramBeside(const std::string& launcher);

// The launcher's main: hands over and returns 0, prints an error and returns 1 when a running
// program did not take the command line, or execs the full program (returns 127 with an error when
// that fails).
int runLauncher(int argc, char** argv);

}  // namespace kelvane
