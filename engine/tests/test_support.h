// Helpers shared by the engine tests: corpus files, temporary folders, running outside tools.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/types.h"

namespace kelvane::test {

// The shared corpus folder; tests that need it skip when it is absent.
std::filesystem::path corpus_dir();
// Every regular file under corpus_dir()/sub (recursively), sorted; empty when absent.
std::vector<std::filesystem::path> corpus_files(const std::string& sub = "");
Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, ByteView bytes);

// A fresh temporary folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct ToolRun {
  int exit_code = -1;
  std::string output;  // stdout and stderr together
};
// Runs a program with an argument list (no shell); exit_code -1 when it could not start.
ToolRun run_tool(const std::vector<std::string>& argv);
// True when the program is on PATH (or an absolute path that exists).
bool have_tool(const std::string& name);

}  // namespace kelvane::test
