// Measures the SVG optimiser per file: bytes in and out and the time per call (best of several
// runs), beside scour when that tool is installed.
//
//   kelvane-svg [file-or-folder ...]     (default: the corpus SVGs)
//   kelvane-svg --stress                  generated worst cases near the element and depth limits

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corpus_location.h"
#include "svg/svg.h"

// Runs the optimiser in-process on files read wholly into memory, and runs scour as a child
// process on the same files when PATH has it. The argument list becomes a sorted list of files;
// each file then yields one table row and adds to the running totals, which close the table. The
// optimiser's clock covers the call alone, while scour's covers process start, reading and writing
// too. With the stress switch, main hands over to a separate routine that builds its documents in
// memory and touches no files.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int RUNS = 5;

// A file that cannot be opened gives an empty buffer, not an error.
kelvane::Bytes read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return kelvane::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Folders are read one level deep and only the exact extension ".svg" counts, whereas a file named
// directly is taken whatever its extension. Paths that are neither are dropped silently, and a
// file given twice is measured twice.
std::vector<fs::path> svg_files(const std::vector<std::string>& args) {
  std::vector<fs::path> out;
  for (const std::string& arg : args) {
    if (fs::is_directory(arg)) {
      for (const auto& entry : fs::directory_iterator(arg)) {
        if (entry.is_regular_file() && entry.path().extension() == ".svg") out.push_back(entry.path());
      }
    } else if (fs::is_regular_file(arg)) {
      out.emplace_back(arg);
    }
  }
  // Directory iteration has no defined order; sorting keeps the rows in the same order from run to
  // run.
  std::sort(out.begin(), out.end());
  return out;
}

bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p(path);
  // With PATH "/usr/bin:/bin" (13 characters) the first pass has start 0 and end 8, the second
  // start 9 and end 13; start then becomes 14 and the loop ends.
  for (std::size_t start = 0; start <= p.size();) {
    std::size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    if (access((p.substr(start, end - start) + "/" + tool).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs a program with an argument list and waits for it; returns its exit status or -1.
int run(const std::vector<std::string>& argv) {
  // The pointers borrow the strings in argv, which must outlive the spawn. The list must not be
  // empty, as its first entry names the program, and the null marks the end of the array.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's output is discarded so that it cannot break into the table row being printed.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // A child ended by a signal has no exit status, so it also gives -1.
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// count must not be negative: it is cast to an unsigned size for the reservation.
std::string repeat(std::string_view piece, int count) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.append(piece);
  return out;
}

// Documents shaped to make the passes work hardest, timed against the ten-second deadline.
int stress() {
  // In the second and third cases the innermost shapes sit at depth 512: the root, 510 wrappers
  // (510 groups, or 255 pairs of defs and mask), then the shape. Walking up from each of the
  // 490,000 shapes to the outermost group would take about 250 million steps.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"flat 499,999 shapes",
       "<svg>" + repeat("<rect x='0.50' y='1.0' width='10' height='10' fill='url(#g)'/>", 499'999) + "</svg>"},
      {"510 hidden groups over 490,000", "<svg>" + repeat("<g display='none'>", 510) + repeat("<rect/>", 490'000) +
                                             "<rect id='t'/>" + repeat("</g>", 510) + "<use href='#t'/></svg>"},
      {"255 nested defs over 490,000", "<svg>" + repeat("<defs><mask id='m'>", 255) + repeat("<rect/>", 490'000) +
                                           repeat("</mask></defs>", 255) + "<rect mask='url(#m)'/></svg>"},
      {"chain of 100,000 gradients", "<svg><defs><linearGradient id='g0'/>" +
                                         [] {
                                           std::string s;
                                           // Each gradient refers to the one before it, so
                                           // resolving g99999 means following 99,999 links back to
                                           // g0.
                                           for (int i = 1; i < 100'000; ++i) {
                                             s += "<linearGradient id='g" + std::to_string(i) + "' href='#g" +
                                                  std::to_string(i - 1) + "'/>";
                                           }
                                           return s;
                                         }() +
                                         "</defs></svg>"},
  };
  std::printf("%-34s %10s %10s %9s\n", "case", "input", "output", "ms");
  for (const Case& c : cases) {
    kelvane::ByteView input(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size());
    auto start = Clock::now();
    // The deadline counts from the same instant as the measurement, so building the text uses up
    // none of it.
    auto out = kelvane::svg::optimize(input, kelvane::Limits{}, start + std::chrono::seconds(10));
    double ms = ms_since(start);
    if (!out) {
      std::printf("%-34s %10zu  error: %s (%.1f ms)\n", c.name, c.text.size(), out.error().describe().c_str(), ms);
    } else {
      std::printf("%-34s %10zu %10zu %9.1f\n", c.name, c.text.size(), out->bytes.size(), ms);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The switch works only as the sole argument; beside others it is treated as a path.
  if (args.size() == 1 && args[0] == "--stress") return stress();
  if (args.empty()) args.push_back((kelvane::test::corpus_dir() / "svg").string());
  std::vector<fs::path> files = svg_files(args);
  if (files.empty()) {
    std::fprintf(stderr, "no SVG files found\n");
    return 1;
  }
  bool scour = on_path("scour");
  // The process id keeps two benches running at once from sharing a scratch file.
  fs::path scratch = fs::temp_directory_path() / ("kelvane-svg-bench-" + std::to_string(getpid()) + ".svg");

  std::printf("%-36s %9s %9s %7s %9s", "file", "input", "kelvane", "ratio", "ms");
  if (scour) std::printf(" %9s %7s %9s", "scour", "ratio", "ms");
  std::printf("\n");
  std::uint64_t total_in = 0, total_out = 0, total_scour = 0;
  double total_ms = 0, total_scour_ms = 0;
  for (const fs::path& file : files) {
    kelvane::Bytes input = read_all(file);
    kelvane::Limits limits;
    // Larger than any real timing, so the first run always replaces it.
    double best = 1e300;
    std::uint64_t out_size = 0;
    std::string failure;
    for (int i = 0; i < RUNS; ++i) {
      auto start = Clock::now();
      auto out = kelvane::svg::optimize(input, limits, start + std::chrono::seconds(10));
      best = std::min(best, ms_since(start));
      if (!out) {
        failure = out.error().describe();
        break;
      }
      out_size = out->bytes.size();
    }
    std::string name = file.filename().string().substr(0, 36);
    // A failed file gets no scour run and stays out of the totals, so the input and output sums
    // cover the same files.
    if (!failure.empty()) {
      std::printf("%-36s %9zu  error: %s\n", name.c_str(), input.size(), failure.c_str());
      continue;
    }
    total_in += input.size();
    total_out += out_size;
    total_ms += best;
    std::printf("%-36s %9zu %9llu %7.3f %9.3f", name.c_str(), input.size(), static_cast<unsigned long long>(out_size),
                static_cast<double>(out_size) / static_cast<double>(input.size()), best);
    if (scour) {
      auto start = Clock::now();
      int rc = run({"scour", "-i", file.string(), "-o", scratch.string()});
      double ms = ms_since(start);
      std::error_code ec;
      auto size = fs::file_size(scratch, ec);
      // Both checks are needed: the exit status can be zero with no file to size, and a file can
      // be left behind by a failed run.
      if (rc == 0 && !ec) {
        total_scour += size;
        total_scour_ms += ms;
        std::printf(" %9llu %7.3f %9.1f", static_cast<unsigned long long>(size),
                    static_cast<double>(size) / static_cast<double>(input.size()), ms);
      } else {
        std::printf(" %9s", "failed");
      }
      // Removed after every file, so that the next one cannot be credited with this output if
      // scour writes nothing.
      fs::remove(scratch, ec);
    }
    std::printf("\n");
  }
  std::printf("%-36s %9llu %9llu %7.3f %9.3f", "total", static_cast<unsigned long long>(total_in),
              static_cast<unsigned long long>(total_out),
              total_in ? static_cast<double>(total_out) / static_cast<double>(total_in) : 0.0, total_ms);
  if (scour) {
    std::printf(" %9llu %7.3f %9.1f", static_cast<unsigned long long>(total_scour),
                total_in ? static_cast<double>(total_scour) / static_cast<double>(total_in) : 0.0, total_scour_ms);
  }
  std::printf("\n");
  if (!scour) std::printf("(scour not installed: no comparison)\n");
  return 0;
}
