/*
 * Supplies the engine tests with input bytes, scratch folders and access to outside programs. A
 * typical test finds samples with corpus_files, loads them with read_file, writes results into a
 * TempDir and lets run_tool start a program on them. Failures surface in different ways: the file
 * helpers and TempDir throw, an absent corpus gives an empty list, and run_tool reports through
 * its exit code.
 */
#include "test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace kelvane::test {

namespace fs = std::filesystem;

Bytes profile_like(std::size_t length, std::uint8_t step) {
  Bytes p(length);
  for (std::size_t i = 0; i < length; ++i) p[i] = static_cast<std::uint8_t>(i * step);
  // Big-endian, as ICC headers are. Bytes that would fall past the end are dropped, so a length
  // too short for the header gives a cut-off profile instead of a write out of bounds.
  auto put32 = [&](std::size_t at, std::uint64_t v) {
    for (std::size_t k = 0; k < 4 && at + k < length; ++k) p[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
  };
  auto put4 = [&](std::size_t at, const char* s) {
    for (std::size_t k = 0; k < 4 && at + k < length; ++k) p[at + k] = static_cast<std::uint8_t>(s[k]);
  };
  put32(0, length);
  put4(12, "mntr");
  put4(16, "RGB ");
  put4(20, "XYZ ");
  put4(36, "acsp");
  put32(128, 1);
  // One private tag holding everything after the table.
  put4(132, "kvtg");
  put32(136, 144);
  // With 300 bytes the tag starts at 144 and holds 156; a shorter profile than 144 gets 0 rather
  // than a wrapped subtraction.
  put32(140, length > 144 ? length - 144 : 0);
  return p;
}

std::vector<fs::path> corpus_files(const std::string& sub) {
  std::vector<fs::path> out;
  fs::path root = sub.empty() ? corpus_dir() : corpus_dir() / sub;
  std::error_code ec;
  if (fs::is_directory(root, ec)) {
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_regular_file() && it->path().filename().string()[0] != '.' && it->path().extension() != ".md" &&
          it->path().extension() != ".txt")
        out.push_back(it->path());
    }
  }
  // Directory iteration has no defined order; sorting makes every run visit the files in the same
  // sequence.
  std::sort(out.begin(), out.end());
  if (out.empty() && skips_forbidden())
    ADD_FAILURE() << "missing: corpus files in " << root.string() << " (scripts/corpus fetches them)";
  return out;
}

bool full_sweeps() {
  const char* setting = std::getenv("KELVANE_FULL_SWEEPS");
  return setting != nullptr && std::string(setting) == "1";
}

bool large_webp_left_out(const fs::path& file) {
  // The size is looked up only for .webp files when full sweeps are off, so other paths need not
  // exist.
  return !full_sweeps() && file.extension() == ".webp" && fs::file_size(file) >= 200'000;
}

// In one read of the whole file: a byte at a time through a stream iterator was a few per cent of a
// corpus sweep in the sanitizer build.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // Opening at the end makes the position the file's size; a failed open becomes -1 and throws
  // below.
  const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
  if (size < 0) throw std::runtime_error("cannot read " + path.string());
  Bytes bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

void write_file(const fs::path& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempDir::TempDir() {
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    fs::path p = fs::temp_directory_path() / ("kelvane-test-" + std::to_string(rd()));
    std::error_code ec;
    // Returns false for a folder that already exists, so a name in use is never adopted and the
    // next random number is tried.
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Started with posix_spawn, not fork: a sanitized test process maps terabytes of shadow memory,
// and a fork copied and then dropped its page tables at every tool run.
ToolRun run_tool(const std::vector<std::string>& argv) {
  ToolRun run;
  if (argv.empty()) return run;
  int pipefd[2];
  // Close-on-exec keeps the pipe's own descriptors out of the program; its copies at 1 and 2 do
  // not inherit the flag.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  if (spawned != 0) {
    // The program is missing or cannot be run.
    ::close(pipefd[0]);
    return run;
  }
  // Output is drained before waiting: a program that fills the pipe would otherwise block while
  // this process waits for it.
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) run.output.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // 127 is how a spawned child reports that it could not execute the program.
  if (run.exit_code == 127) run.exit_code = -1;
  return run;
}

}  // namespace kelvane::test
