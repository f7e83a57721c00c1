// Last words of a dying process: an uncaught C++ exception (std::terminate) or a fatal signal
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) leaves an error entry in the day's log file,
//   yyyy-MM-dd HH:mm:ss.SSS [ERROR] [crash] 未捕获异常 <name>: <reason or "无 reason">
// followed by at most 24 frames of the call stack, and a copy in Logs/Crashes/ for the
// diagnostics export. Then the process ends the way it would have without the handler.
#pragma once

#include <QString>

namespace kelvane {

// Installs the handlers. `logFolder` is the log folder (Crashes/ is made inside it); `header` is
// a first line for the crash file (program and version). Call once, early, on the main thread.
void installCrashHandler(const QString& logFolder, const QString& header);

}  // namespace kelvane
