#include "corpus_location.h"

#include <cstdlib>

namespace kelvane::test {

// The configured folder is compiled into this file alone, so that no other compile line carries a
// path of the checkout (a compiler cache then serves a clone made in another folder).
std::filesystem::path corpus_dir() {
  if (const char* env = std::getenv("KELVANE_CORPUS_DIR"); env && *env) return env;
  return KELVANE_CORPUS_DIR;
}

}  // namespace kelvane::test
