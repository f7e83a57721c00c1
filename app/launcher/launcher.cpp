#include "launcher.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "move_to_applications.h"
#include "relaunch.h"
#include "single_instance.h"
#include "update_entry.h"

namespace kelvane {

namespace {

std::string ownExecutable() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

}  // namespace

bool launcherPassesThrough(int argc, const char* const* argv, const char* movedFromVariable) {
  if (movedFromVariable != nullptr) return true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kSelfCheckFlag) == 0 || std::strcmp(argv[i], kRelaunchAfterFlag) == 0 ||
        std::strncmp(argv[i], kRelaunchedFromFlag, std::strlen(kRelaunchedFromFlag)) == 0)
      return true;
  }
  return false;
}

std::string fullProgramBeside(const std::string& launcher) {
  const std::size_t slash = launcher.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : launcher.substr(0, slash);
  return folder + '/' + kFullProgramName;
}

int runLauncher(int argc, char** argv) {
  // /proc/self/exe names the launcher's real file, so a link to it (the install's current/ link,
  // one in ~/.local/bin) still finds the program beside the file.
  const std::string self = ownExecutable();
  if (self.empty()) {
    std::fprintf(stderr, "kelvane: 无法确定本程序的位置: %s\n", std::strerror(errno));
    return 127;
  }
  const std::string full = fullProgramBeside(self);
  if (!launcherPassesThrough(argc, argv, std::getenv(kMoveStartedByVariable))) {
    // Before anything else loads, so that a second start returns at once.
    const auto forwarded = forwardToRunningInstance(InstanceMessage::fromCommandLine(argc, argv));
    if (forwarded && *forwarded) return 0;
    if (!forwarded) {
      std::fprintf(stderr, "kelvane: %s\n", forwarded.error().message.toLocal8Bit().constData());
      return 1;
    }
  }
  ::execv(full.c_str(), argv);
  const int error = errno;
  std::fprintf(stderr, "kelvane: 无法启动主程序 %s: %s\n", full.c_str(), std::strerror(error));
  return 127;
}

}  // namespace kelvane
