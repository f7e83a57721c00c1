// Where the tests and benchmarks find the image corpus (scripts/corpus fetches it).
#pragma once

#include <filesystem>

namespace kelvane::test {

// $KELVANE_CORPUS_DIR when set, else the folder the build was configured with.
std::filesystem::path corpus_dir();

}  // namespace kelvane::test
