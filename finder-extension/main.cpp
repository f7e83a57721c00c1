// kelvane-finder: the program the file managers' menu items run. See handoff.h.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "handoff.h"

namespace {

// Folder of the running executable, from the /proc link: "/opt/k/kelvane-finder" gives "/opt/k".
// readlink adds no terminator, so the buffer is cut to the n bytes it returned. If the link cannot
// be read, the current folder stands in.
std::string ownFolder() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return ".";
  buffer.resize(static_cast<std::size_t>(n));
  const std::size_t slash = buffer.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : buffer.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelvane::finder;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::optional<std::string> uris;
  // An unset variable leaves uris without a value, and runHelper reads it only for --nautilus.
  if (const char* value = std::getenv("NAUTILUS_SCRIPT_SELECTED_URIS")) uris = value;

  HelperEnvironment environment;
  // Given a null buffer, getcwd allocates the result, hence the free. On failure the working
  // directory stays empty.
  if (char* cwd = ::getcwd(nullptr, 0)) {
    environment.workingDirectory = cwd;
    std::free(cwd);
  }
  environment.socketPath = instanceSocketPath();
  environment.program = ownFolder() + "/kelvane";
  const int status = runHelper(arguments, uris, environment);
  if (status == 2) {
    static constexpr char kUsage[] =
        "usage: kelvane-finder compress|towebp|batch [--] PATH...\n"
        "       kelvane-finder --nautilus compress|towebp|batch\n";
    (void)!::write(2, kUsage, sizeof kUsage - 1);
  }
  return status;
}
