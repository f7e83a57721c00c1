/*
 * Scans the command line twice: a self-check flag anywhere wins and skips any waiting, while a
 * relaunch flag is cut out and its process polled until it is gone or the limit passes.
 */
#include "update_entry.h"

#include <signal.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "update_manifest.h"

namespace kelvane {

std::optional<int> handleUpdateEntryFlags(int& argc, char** argv, std::chrono::milliseconds waitLimit) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kSelfCheckFlag) == 0) {
      std::printf("%s\n", appVersionString().toUtf8().constData());
      std::fflush(stdout);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kRelaunchedFromFlag, sizeof kRelaunchedFromFlag - 1) != 0) continue;
    char* end = nullptr;
    const long long pid = std::strtoll(argv[i] + sizeof kRelaunchedFromFlag - 1, &end, 10);
    for (int j = i; j < argc; ++j) argv[j] = argv[j + 1];  // argv[argc] is the null pointer
    --argc;
    // The flag is already removed here, so a malformed number merely skips the wait; kill() would
    // take 0 or a negative number as a process group.
    if (end == nullptr || *end != '\0' || pid <= 1) break;
    const auto deadline = std::chrono::steady_clock::now() + waitLimit;
    while (::kill(static_cast<pid_t>(pid), 0) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    break;
  }
  return std::nullopt;
}

}  // namespace kelvane
