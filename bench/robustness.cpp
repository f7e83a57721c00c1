// kelvane-robustness: runs damaged versions of every file (cut short, bit-flipped, header claiming a
// huge canvas) through the flat interface and measures each call: wall time and how far the
// process's peak resident memory rose above what it held before the call. Calls whose peak rise
// exceeds the memory budget they were given, or that take longer than the hang limit, are listed
// and make the exit status 1.
//
// After the damaged files come a few small files that the default limits let through but that
// declare a picture far larger than their bytes (a 10000x9999 RLE8 bitmap of one end-of-bitmap
// code), each run with the default limits in Smart, Lossless and Custom to every output format.
//
//   kelvane-robustness [--hang-seconds N] [--budget-mib N] [--pathological] [FILE_OR_FOLDER ...]
//     (default: the corpus; --budget-mib replaces the budget of every call; --pathological runs
//     only the small files of huge pictures)

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "corpus_location.h"
#include "damage.h"
#include "kelvane_engine.h"

namespace {

namespace fs = std::filesystem;
namespace damage = kelvane::test::damage;
using Clock = std::chrono::steady_clock;

damage::Bytes read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return damage::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void collect(const fs::path& p, std::vector<fs::path>& out) {
  std::error_code ec;
  if (fs::is_directory(p, ec)) {
    for (auto it = fs::recursive_directory_iterator(p, ec); it != fs::recursive_directory_iterator(); ++it) {
      const auto ext = it->path().extension();
      if (it->is_regular_file() && it->path().filename().string()[0] != '.' && ext != ".md" && ext != ".txt") {
        out.push_back(it->path());
      }
    }
  } else if (fs::is_regular_file(p, ec)) {
    out.push_back(p);
  }
}

// A "Vm…:   123 kB" line of /proc/self/status, in bytes; 0 when unreadable.
std::uint64_t status_bytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      return std::strtoull(line.c_str() + n + 1, nullptr, 10) * 1024;
    }
  }
  return 0;
}

// Resets the kernel's peak-RSS mark to the current RSS; false when the kernel refuses.
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

struct Call {
  std::string name;
  std::uint32_t format = 0;
  std::uint32_t status = 0;
  double ms = 0;
  std::uint64_t peak_rise = 0;
  std::uint64_t budget = 0;
};

const char* format_name(std::uint32_t f) {
  static const char* names[] = {"keep", "png", "jpeg", "webp", "gif", "avif", "tiff"};
  return f < 7 ? names[f] : "?";
}

const char* mode_name(std::uint32_t mode) {
  return mode == KELVANE_MODE_SMART ? "smart" : mode == KELVANE_MODE_LOSSLESS ? "lossless" : "custom 70";
}

// The budget of a call that leaves max_memory_bytes at 0.
constexpr std::uint64_t DEFAULT_BUDGET = 0xC0000000;

// Small files of pictures as large as the default pixel limit allows.
std::vector<damage::Variant> pathological_inputs() {
  return {{"RLE8 BMP 10000x9999, only an end-of-bitmap code", damage::rle8_end_of_bitmap_bmp(10000, 9999)}};
}

void print_call(const Call& c) {
  std::printf("  %9.1f ms %8.1f MiB  status %2u  -> %-4s  %s\n", c.ms, c.peak_rise / 1048576.0, c.status,
              format_name(c.format), c.name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  double hang_seconds = 20;
  std::uint64_t budget_override = 0;
  std::vector<fs::path> files;
  bool named_inputs = false;
  bool pathological_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--hang-seconds" && i + 1 < argc) {
      hang_seconds = std::atof(argv[++i]);
    } else if (a == "--budget-mib" && i + 1 < argc) {
      budget_override = std::strtoull(argv[++i], nullptr, 10) << 20;
    } else if (a == "--pathological") {
      pathological_only = true;
    } else if (a == "-h" || a == "--help") {
      std::fprintf(
          stderr,
          "usage: kelvane-robustness [--hang-seconds N] [--budget-mib N] [--pathological] [FILE_OR_FOLDER ...]\n");
      return 2;
    } else {
      named_inputs = true;
      collect(a, files);
    }
  }
  if (!named_inputs && !pathological_only) {
    collect(kelvane::test::corpus_dir(), files);
  }
  std::sort(files.begin(), files.end());
  if (files.empty() && !pathological_only) {
    std::fprintf(stderr, "no input files\n");
    return 2;
  }
  const bool can_measure = reset_peak() && status_bytes("VmHWM") > 0;
  if (!can_measure) std::fprintf(stderr, "peak memory cannot be reset here; memory column is not measured\n");

  std::vector<Call> calls;
  std::map<std::string, std::map<std::uint32_t, std::size_t>> statuses;  // kind -> status -> count
  auto measure = [&](const char* kind, const damage::Variant& v, kelvane_options options) {
    if (budget_override) options.max_memory_bytes = budget_override;
    malloc_trim(0);
    const std::uint64_t before = status_bytes("VmRSS");
    if (can_measure) reset_peak();
    kelvane_result result;
    const auto t0 = Clock::now();
    const std::uint32_t status = kelvane_compress(v.bytes.data(), v.bytes.size(), &options, &result);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const std::uint64_t peak = can_measure ? status_bytes("VmHWM") : 0;
    if (status == KELVANE_OK) kelvane_buffer_free(&result);
    const std::uint64_t budget = options.max_memory_bytes ? options.max_memory_bytes : DEFAULT_BUDGET;
    calls.push_back({v.name, options.output_format, status, ms, peak > before ? peak - before : 0, budget});
    ++statuses[kind][status];
  };
  std::size_t salt = 0;
  for (const auto& file : files) {
    const damage::Bytes whole = read_all(file);
    struct Kind {
      const char* name;
      std::vector<damage::Variant> variants;
    } kinds[] = {{"truncated", damage::truncated(file, whole)},
                 {"bit-flipped", damage::bit_flipped(file, whole)},
                 {"oversized header", damage::oversized(file, whole)}};
    for (auto& kind : kinds) {
      for (const auto& v : kind.variants) {
        for (std::uint32_t format : damage::formats_for(salt)) measure(kind.name, v, damage::options_for(format));
        ++salt;
      }
    }
  }
  for (const auto& v : pathological_inputs()) {
    for (std::uint32_t mode : {KELVANE_MODE_SMART, KELVANE_MODE_LOSSLESS, KELVANE_MODE_CUSTOM}) {
      for (std::uint32_t format : {KELVANE_OUTPUT_KEEP, KELVANE_OUTPUT_PNG, KELVANE_OUTPUT_JPEG, KELVANE_OUTPUT_WEBP,
                                   KELVANE_OUTPUT_AVIF, KELVANE_OUTPUT_TIFF}) {
        kelvane_options options{};  // the default limits
        options.mode = mode;
        options.quality = 70;
        options.output_format = format;
        measure("small, huge picture", {v.name + " " + mode_name(mode), v.bytes}, options);
      }
    }
  }

  std::printf("%zu files, %zu calls\n", files.size(), calls.size());
  for (const auto& [kind, counts] : statuses) {
    std::printf("  %-17s", kind.c_str());
    for (const auto& [status, n] : counts) std::printf("  status %u: %zu", status, n);
    std::printf("\n");
  }
  double total_ms = 0;
  for (const auto& c : calls) total_ms += c.ms;
  std::printf("total %.1f s\n", total_ms / 1000);

  auto top = [&](const char* title, auto key) {
    std::vector<const Call*> sorted;
    for (const auto& c : calls) sorted.push_back(&c);
    std::sort(sorted.begin(), sorted.end(), [&](const Call* a, const Call* b) { return key(*a) > key(*b); });
    std::printf("%s\n", title);
    for (std::size_t i = 0; i < std::min<std::size_t>(8, sorted.size()); ++i) print_call(*sorted[i]);
  };
  top("slowest calls:", [](const Call& c) { return c.ms; });
  if (can_measure) top("largest peak memory rise:", [](const Call& c) { return static_cast<double>(c.peak_rise); });

  int bad = 0;
  for (const auto& c : calls) {
    const bool hang = c.ms > hang_seconds * 1000;
    const bool over = can_measure && c.peak_rise > c.budget;
    if (hang || over) {
      if (bad++ == 0) std::printf("over the limits (budget per call, hang limit %.0f s):\n", hang_seconds);
      print_call(c);
    }
  }
  std::printf("%s\n", bad ? "FAIL" : "every call within its memory budget and the hang limit");
  return bad ? 1 : 0;
}
