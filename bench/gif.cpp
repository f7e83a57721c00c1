// kelvane-gif: the GIF optimiser over the corpus GIFs in Lossless and Smart modes, beside
// `gifsicle -O3` (and `gifsicle -O3 --lossy=80` beside Smart). Prints bytes and milliseconds per
// file and the totals. Our side runs through the flat interface, as the application calls it.
// Then the GIF encoder on a synthetic 640x360, 24-frame screen recording in each mode.
//
// usage: kelvane-gif [GIF_DIR]   (default: the corpus GIFs)
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corpus_location.h"
#include "kelvane_engine.h"

// Reads each GIF into memory, then fills one table row by running every column on it: our columns
// compress the buffer in-process, the gifsicle ones spawn a program that reads the file from disk
// and writes a shared scratch file. Bytes and time go into one Total per column, matched by index.
// A failed run shows as 0 bytes. The encoder part that follows is separate and works on frames
// generated in memory.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The iterators cannot convert to unsigned char, so the braces pick vector's range constructor,
// not a two-element list. A file that cannot be opened gives an empty vector.
std::vector<unsigned char> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes written by gifsicle with the given options, or 0 when it failed.
std::uint64_t run_gifsicle(std::vector<std::string> args, const fs::path& in, const fs::path& out) {
  args.insert(args.begin(), "gifsicle");
  args.push_back(in.string());
  args.push_back("-o");
  args.push_back(out.string());
  // argv points into the strings of args, so args must not change from here until the spawn. The
  // list must end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  // posix_spawnp returns an error number rather than -1, so any nonzero value means the program
  // did not start.
  if (posix_spawnp(&pid, "gifsicle", nullptr, nullptr, argv.data(), environ) != 0) return 0;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit code, so WIFEXITED is tested before WEXITSTATUS.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  return fs::file_size(out);
}

struct Total {
  std::uint64_t bytes = 0;
  double ms = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : kelvane::test::corpus_dir() / "gif";
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".gif") files.push_back(e.path());
  // Directory order is unspecified; sorting keeps the rows comparable between runs.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no GIF files in %s\n", dir.c_str());
    return 1;
  }
  const fs::path scratch = fs::temp_directory_path() / "kelvane-gif-bench.gif";

  // The ours flag decides which field counts: mode for our engine, gifsicle_args for the external
  // program.
  struct Column {
    const char* name;
    bool ours;
    std::uint32_t mode;
    std::vector<std::string> gifsicle_args;
  };
  const std::vector<Column> columns = {
      {"ours-lossless", true, KELVANE_MODE_LOSSLESS, {}},
      {"gifsicle-O3", false, 0, {"-O3"}},
      {"ours-smart", true, KELVANE_MODE_SMART, {}},
      {"gifsicle-O3-lossy80", false, 0, {"-O3", "--lossy=80"}},
  };
  std::vector<Total> totals(columns.size());
  std::uint64_t input_total = 0;

  std::printf("%-30s %9s", "file", "input");
  // 20 characters plus a space match the cells below: 10 for bytes, a space, 7 for the time and 2
  // for "ms".
  for (const auto& c : columns) std::printf(" %20s", c.name);
  std::printf("\n");
  for (const auto& file : files) {
    const auto input = read_all(file);
    input_total += input.size();
    std::printf("%-30s %9zu", file.filename().c_str(), input.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const Column& c = columns[i];
      std::uint64_t bytes = 0;
      // The clock covers process start and file access for gifsicle, but for our side just the
      // call and the release of its buffer, as the input is already loaded.
      const auto start = Clock::now();
      if (c.ours) {
        kelvane_options options{};
        options.mode = c.mode;
        kelvane_result result{};
        if (kelvane_compress(input.data(), input.size(), &options, &result) == 0) bytes = result.len;
        kelvane_buffer_free(&result);
      } else {
        bytes = run_gifsicle(c.gifsicle_args, file, scratch);
      }
      const double ms = ms_since(start);
      totals[i].bytes += bytes;
      totals[i].ms += ms;
      std::printf(" %10llu %7.1fms", static_cast<unsigned long long>(bytes), ms);
    }
    std::printf("\n");
  }
  std::printf("%-30s %9llu", "total", static_cast<unsigned long long>(input_total));
  for (const auto& t : totals) std::printf(" %10llu %7.1fms", static_cast<unsigned long long>(t.bytes), t.ms);
  std::printf("\n");
  fs::remove(scratch);

  // A recording-like animation: gradients with a box moving across them.
  const std::uint32_t w = 640, h = 360, n = 24;
  std::vector<std::uint8_t> pixels;
  // 640 x 360 x 4 x 24 is 22,118,400 bytes; reserving them avoids regrowth while the pixels are
  // appended.
  pixels.reserve(static_cast<std::size_t>(w) * h * 4 * n);
  for (std::uint32_t f = 0; f < n; ++f)
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        // The box is 80 pixels wide and moves 10 per frame: columns 0 to 79 in frame 0, 230 to 309
        // in frame 23, on rows 101 to 199.
        const bool box = x >= f * 10 && x < f * 10 + 80 && y > 100 && y < 200;
        pixels.insert(pixels.end(), {static_cast<std::uint8_t>(box ? 220 : x * 255 / w),
                                     static_cast<std::uint8_t>(box ? 40 : y * 255 / h),
                                     static_cast<std::uint8_t>(box ? 40 : (x + y) & 255), 255});
      }
  const std::vector<std::uint16_t> delays(n, 4);
  std::printf("\nencoder, %ux%u x %u frames (%zu RGBA bytes)\n", w, h, n, pixels.size());
  const std::pair<const char*, std::uint32_t> modes[] = {{"smart", KELVANE_MODE_SMART},
                                                         {"high-fidelity", KELVANE_MODE_HIGH_FIDELITY},
                                                         {"extreme", KELVANE_MODE_EXTREME},
                                                         {"lossless", KELVANE_MODE_LOSSLESS}};
  for (const auto& [name, mode] : modes) {
    kelvane_result result{};
    const auto start = Clock::now();
    const std::uint32_t status =
        kelvane_encode_gif_frames(pixels.data(), pixels.size(), delays.data(), n, w, h, n, 0, mode, 0, &result);
    // Taken before the buffer is released, so unlike the table above this time leaves the release
    // out.
    const double ms = ms_since(start);
    std::printf("%-14s status %u %10llu bytes %8.1fms\n", name, status, static_cast<unsigned long long>(result.len),
                ms);
    kelvane_buffer_free(&result);
  }
  return 0;
}
