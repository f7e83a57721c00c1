/*
 * Builds the relaunch arguments and, in the new process, strips them from argv, then polls until
 * the old process is gone or the limit passes.
 */
#include "relaunch.h"

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace kelvane {

QStringList relaunchArguments(qint64 pid) { return {QString::fromLatin1(kRelaunchAfterFlag), QString::number(pid)}; }

bool waitAfterRelaunch(int& argc, char** argv, std::chrono::milliseconds limit) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kRelaunchAfterFlag) != 0) continue;
    const bool hasValue = i + 1 < argc;
    long long pid = 0;
    if (hasValue) {
      char* end = nullptr;
      pid = std::strtoll(argv[i + 1], &end, 10);
      if (end == argv[i + 1] || *end != '\0') pid = 0;
    }
    // With argc 4 and the flag at 1, argv[3] and the null move to 1 and 2, and argc becomes 2.
    const int taken = hasValue ? 2 : 1;
    // argv[argc] is the null pointer and moves down with the rest.
    for (int j = i; j + taken <= argc; ++j) argv[j] = argv[j + taken];
    argc -= taken;
    // Zero and negative pids would make kill address process groups.
    if (pid > 1) {
      const auto deadline = std::chrono::steady_clock::now() + limit;
      // Signal 0 only probes the pid.
      while (::kill(static_cast<pid_t>(pid), 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  return false;
}

}  // namespace kelvane
