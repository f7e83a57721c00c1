// Restarting the program: the running one starts its own executable with `--relaunch-after <pid>`
// (an argument list, never a shell) and ends; the new one waits for the old one to end before it
// takes the single-instance socket, so that exactly one program runs afterwards.
#pragma once

#include <QStringList>

#include <chrono>

namespace kelvane {

inline constexpr const char* kRelaunchAfterFlag = "--relaunch-after";

// The arguments of a relaunched copy of the process `pid`.
QStringList relaunchArguments(qint64 pid);

// For main(), before the single-instance claim: when argv holds `--relaunch-after <pid>`, takes
// both out of it and waits until that process has ended, at most `limit`. True when the flag was
// there (a malformed pid is taken out and not waited for).
bool waitAfterRelaunch(int& argc, char** argv, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace kelvane
