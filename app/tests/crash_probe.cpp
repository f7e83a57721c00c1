// Dies as told, with the crash handler installed over the log folder of $XDG_STATE_HOME:
//   app_crash_probe throw|throw-other|terminate|segv DEPTH
// DEPTH nested calls of recurseThenDie stand on the stack when it dies.
#include <QString>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "crash_handler.h"
#include "log.h"

namespace {

const char* mode = "";
int depth = 0;

struct NotAStandardException {
  int code;
};

__attribute__((noinline)) void die() {
  if (std::strcmp(mode, "throw") == 0) throw std::runtime_error("探针抛出的异常");
  if (std::strcmp(mode, "throw-other") == 0) throw NotAStandardException{7};
  if (std::strcmp(mode, "terminate") == 0) std::terminate();
  if (std::strcmp(mode, "segv") == 0) {
    // A real fault at a low address that no sanitizer check stands in front of.
    volatile char* address = reinterpret_cast<volatile char*>(std::strtoul("16", nullptr, 10));
    *address = 1;
  }
  // An unknown mode: nothing dies, and main reports it.
}

extern "C" __attribute__((noinline, visibility("default"))) int recurseThenDie(int left) {
  if (left <= 0) {
    die();
    return 0;
  }
  const int below = recurseThenDie(left - 1);
  // Keeps the call from becoming a jump.
  return below + left;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  mode = argv[1];
  depth = std::atoi(argv[2]);
  kelvane::installCrashHandler(kelvane::logDirectory(), QStringLiteral("Kelvane probe"));
  recurseThenDie(depth);
  return 3;
}
