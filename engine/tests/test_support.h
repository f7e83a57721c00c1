// Helpers shared by the engine tests: corpus files, temporary folders, running outside tools.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/types.h"
#include "test_requirements.h"

namespace kelvane::test {

// Every regular file under corpus_dir()/sub (recursively), sorted; empty when absent, and then a
// failure of the running test when skips are forbidden.
std::vector<std::filesystem::path> corpus_files(const std::string& sub = "");
// The corpus sweeps take a fixed choice of files in a test run and every file with
// KELVANE_FULL_SWEEPS=1 in the environment (benchmarks, a nightly run).
bool full_sweeps();
// A file a WebP sweep leaves out of a test run: the 4096 x 4096 WebP files (200 KB and more), which
// took nine tenths of such a sweep under the sanitizers while the smaller ones hold the same lossy,
// lossless and alpha kinds.
bool large_webp_left_out(const std::filesystem::path& file);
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

// Bytes that pass for an ICC profile (the size field equals the length, "acsp" at offset 36, an
// RGB display profile connecting to XYZ, one tag holding everything after the tag table) and hold
// the pattern i * step elsewhere: enough for every check short of reading the tags' contents.
// At least 144 bytes for a whole header and table.
Bytes profile_like(std::size_t length, std::uint8_t step = 13);

struct ToolRun {
  int exit_code = -1;
  std::string output;  // stdout and stderr together
};
// Runs a program with an argument list (no shell); exit_code -1 when it could not start.
ToolRun run_tool(const std::vector<std::string>& argv);

}  // namespace kelvane::test
