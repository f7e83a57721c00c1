// Where the tests and benchmarks find the image corpus (scripts/corpus fetches it).
#pragma once

#include <cstdlib>
#include <filesystem>

namespace kelvane::test {

// $KELVANE_CORPUS_DIR when set, else the folder the build was configured with.
inline std::filesystem::path corpus_dir() {
  if (const char* env = std::getenv("KELVANE_CORPUS_DIR"); env && *env) return env;
  return KELVANE_CORPUS_DIR;
}

}  // namespace kelvane::test
