// What a test needs from outside itself: programs, corpus files, fixtures. A test that lacks one
// skips when a developer runs it by hand, and fails naming what is missing when skips are
// forbidden (KELVANE_NO_SKIP=1, which scripts/test sets): a green run then means every test ran.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "corpus_location.h"

namespace kelvane::test {

inline bool skips_forbidden() {
  const char* value = std::getenv("KELVANE_NO_SKIP");
  return value && std::string_view(value) == "1";
}

// True when the program is on PATH (or is an absolute path that exists).
inline bool tool_on_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  if (!path) return false;
  const std::string_view dirs(path);
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string_view::npos) end = dirs.size();
    const std::string candidate = std::string(dirs.substr(start, end - start)) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// The programs among `names` that are not there, comma-separated; empty when all are.
inline std::string missing_tools(std::initializer_list<std::string> names) {
  std::string missing;
  for (const auto& name : names)
    if (!tool_on_path(name)) missing += (missing.empty() ? "" : ", ") + name;
  return missing;
}

// The files or folders among `relatives` (to the corpus folder) that are absent or, for a folder,
// empty; empty when all are there.
inline std::string missing_corpus(std::initializer_list<std::string> relatives) {
  std::string missing;
  for (const auto& relative : relatives) {
    const std::filesystem::path path = corpus_dir() / relative;
    std::error_code ec;
    const bool there = std::filesystem::is_directory(path, ec) ? !std::filesystem::is_empty(path, ec)
                                                               : std::filesystem::is_regular_file(path, ec);
    if (!there) missing += (missing.empty() ? "" : ", ") + path.string();
  }
  return missing.empty() ? missing : "corpus " + missing + " (scripts/corpus fetches it)";
}

// For checks a test makes only when a program or file is there: the answer, and when skips are
// forbidden a missing one also fails the running test.
inline bool have_tool(const std::string& name) {
  if (tool_on_path(name)) return true;
  if (skips_forbidden()) ADD_FAILURE() << "missing: " << name;
  return false;
}
inline bool have_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return true;
  if (skips_forbidden()) ADD_FAILURE() << "missing: " << path.string();
  return false;
}

}  // namespace kelvane::test

// Ends the current test function when `missing` (a string naming what is missing) is not empty:
// a skip by hand, a failure when skips are forbidden.
#define KELVANE_REQUIRE(missing)                                                               \
  do {                                                                                         \
    if (const std::string kelvane_missing_ = (missing); !kelvane_missing_.empty()) {           \
      if (::kelvane::test::skips_forbidden()) GTEST_FAIL() << "missing: " << kelvane_missing_; \
      GTEST_SKIP() << "missing: " << kelvane_missing_;                                         \
    }                                                                                          \
  } while (false)
#define KELVANE_REQUIRE_TOOLS(...) KELVANE_REQUIRE(::kelvane::test::missing_tools({__VA_ARGS__}))
#define KELVANE_REQUIRE_CORPUS(...) KELVANE_REQUIRE(::kelvane::test::missing_corpus({__VA_ARGS__}))
