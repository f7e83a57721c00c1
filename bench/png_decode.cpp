// PNG reader benchmark: per file, the wall and CPU time of a decode through libpng row by row, and of
// the decode the engine makes (on one thread and on N), the best of a few runs each, and whether the
// three gave the same pixels.
//
//   kelvane-png_decode [--runs N] [--threads N] FILE.png...
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "png/png_decode.h"
#include "read_file.h"

namespace {

using namespace kelvane;
using Clock = std::chrono::steady_clock;

// Sums user and system time over every thread of the process, so a decode on N threads can show
// more CPU than wall time. 1 s and 250,000 us give 1250 ms.
double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The times start at infinity so that the first run always replaces them through std::min.
struct Timing {
  double wall = std::numeric_limits<double>::infinity();
  double cpu = std::numeric_limits<double>::infinity();
  Bytes pixels;
  bool ok = false;
};

// Wall and CPU minima are kept separately and may come from different runs, while `ok` and
// `pixels` are those of the last run. A failed decode is timed too. `runs` must be at least 1, or
// the times stay infinite.
Timing best_of(int runs, const std::function<Result<DecodedImage>()>& decode) {
  Timing t;
  for (int i = 0; i < runs; ++i) {
    const double cpu_start = cpu_ms();
    const auto start = Clock::now();
    Result<DecodedImage> image = decode();
    t.wall = std::min(t.wall, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    t.cpu = std::min(t.cpu, cpu_ms() - cpu_start);
    t.ok = image.has_value();
    t.pixels = image ? std::move(image->rgba) : Bytes();
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::size_t threads = parallel::online_processors();
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    // A flag given last, without a value, falls through to the file list. atoi turns a non-number
    // into 0, which the clamp raises to 1.
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
    } else {
      files.emplace_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: kelvane-png_decode [--runs N] [--threads N] FILE.png...\n");
    return 2;
  }
  std::printf("%-28s %21s %21s %21s  %s\n", "file", "libpng ms (cpu)", "1 thread ms (cpu)", "N threads ms (cpu)",
              "same");
  for (const std::string& file : files) {
    // Read once, outside the timed calls, so that disk time is not counted.
    const Bytes data = bench::read_file(file);
    const Timing reference = best_of(runs, [&] { return png_decode::decode_with_libpng(data, Limits{}); });
    const Timing one = best_of(runs, [&] { return png_decode::decode(data, Limits{}, 1); });
    const Timing many = best_of(runs, [&] { return png_decode::decode(data, Limits{}, threads); });
    // Comparing neighbours is enough, as equality carries over from the first to the third. `ok`
    // is compared as well because a failed decode leaves `pixels` empty.
    const bool same =
        reference.ok == one.ok && one.ok == many.ok && reference.pixels == one.pixels && one.pixels == many.pixels;
    // The temporary string behind c_str() lives until the printf call ends.
    std::printf("%-28s %10.1f (%8.1f) %10.1f (%8.1f) %10.1f (%8.1f)  %s\n",
                std::filesystem::path(file).filename().string().c_str(), reference.wall, reference.cpu, one.wall,
                one.cpu, many.wall, many.cpu, same ? "yes" : "NO");
  }
  return 0;
}
