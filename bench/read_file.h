// Reading a whole file for the module benchmarks.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/types.h"

namespace kelvane::bench {

inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kelvane::bench
