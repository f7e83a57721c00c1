// kelvane-bench: runs the engine through its flat interface over files or folders and prints one
// row per file (input bytes, output bytes, ratio, format, quality, score, milliseconds, output size) and totals.
// With --compare, every PNG input is also given to `optipng -o2` and `zopflipng -m`, and a table
// per folder (each command-line argument) sets bytes, wall and CPU time side by side.
// With --peers, the Smart JPEG and WebP outputs are set beside mozjpeg's cjpeg and cwebp at matched
// butteraugli distance, and Extreme beside Smart (bench_peers.h).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_peers.h"
#include "kelvane_engine.h"

// Arguments are turned into one set of engine options and a flat list of inputs, with `group_of`
// tying each input to the argument it came from. `main` then reads each input whole, calls the
// engine on it once, prints its row and adds to the totals. With the comparison on, the same loop
// also runs the two outside tools on PNG data and gathers their figures per argument for a second
// table at the end. The peers mode leaves before any of this and hands the inputs to
// `kelvane_bench_peers::run`. Options are applied in the order they are read, but no file is
// compressed until all are parsed.
extern char** environ;

namespace fs = std::filesystem;

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: kelvane-bench [--mode smart|hifi|extreme|custom|lossless|target] [--quality N]\n"
               "                     [--target BYTES] [--format keep|png|jpeg|webp|gif|avif|tiff] [--out DIR]\n"
               "                     [--trace] [--compare] [--peers[=jpeg,webp,extreme]] FILE_OR_FOLDER...\n"
               "  --trace    print the engine's debug lines (Smart's decisions, the GIF candidates) to stderr\n"
               "  --compare  also run optipng -o2 and zopflipng -m on every PNG input, totals per argument\n"
               "  --peers    Smart JPEG and WebP against cjpeg and cwebp -m 6 at matched butteraugli distance, and\n"
               "             Extreme against Smart in the --format output, per file and as geometric means\n"
               "             (--out DIR keeps every file made; --peers=jpeg,webp,extreme measures only those parts)\n");
}

// The process clock adds up all threads, so a multithreaded call can show more CPU than wall time.
// It leaves out child processes, which is why `run_tool` takes its CPU time from `wait4`.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A steady clock has no meaningful zero, so only differences between two calls are usable; setting
// the system time does not disturb them.
double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One tool's figures over a set of files.
struct Totals {
  // Output bytes of successful runs only, while the times below include failed runs too.
  std::uint64_t bytes = 0;
  double wall = 0, cpu = 0;
  std::size_t failed = 0;
};

// Runs a command; its output file's size, or 0 when it failed. Adds its wall and CPU time.
std::uint64_t run_tool(const std::vector<std::string>& args, const fs::path& output, Totals& totals) {
  // The pointers refer to the strings in `args`, which must outlive the spawn; the closing null is
  // what ends the argument list.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both output streams of the tool are discarded so that its messages cannot land inside the
  // printed table.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const double start = wall_ms();
  pid_t pid = 0;
  // A status of -1 does not decode as a normal exit, so a command that never started is counted as
  // failed by the check below, with no CPU time added.
  int status = -1;
  rusage usage{};
  // `wait4` reports the usage of this one child, so earlier tool runs do not leak into the figure.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) wait4(pid, &status, 0, &usage);
  posix_spawn_file_actions_destroy(&actions);
  totals.wall += wall_ms() - start;
  totals.cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  std::error_code ec;
  const auto size = fs::file_size(output, ec);
  // Success needs a normal exit, exit code 0 and an output file whose size can be read; a tool
  // that exits with 0 but writes nothing still counts as failed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || ec) {
    ++totals.failed;
    return 0;
  }
  totals.bytes += size;
  return size;
}

// Goes by content, not by extension. The size test comes first because `std::equal` would read
// past the end of a shorter file.
bool is_png(const std::vector<std::uint8_t>& data) {
  static constexpr std::uint8_t SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return data.size() >= 8 && std::equal(std::begin(SIGNATURE), std::end(SIGNATURE), data.begin());
}

// The figures of one command-line argument. `files` and `input` count only its PNG inputs, and
// only when comparing.
struct Group {
  std::string name;
  std::size_t files = 0;
  std::uint64_t input = 0;
  Totals engine, optipng, zopflipng;
};

// The position in the list is the number given to the engine, so the order must follow the
// engine's mode values. `mode` is left alone when no name matches.
bool parse_mode(const std::string& s, std::uint32_t& mode) {
  const char* names[] = {"smart", "hifi", "extreme", "custom", "lossless", "target"};
  for (std::uint32_t i = 0; i < 6; ++i)
    if (s == names[i]) return mode = i, true;
  return false;
}

// This list starts with "keep", so its numbers are one higher than those of `format_name`: "webp"
// is 3 as a requested output but 2 as the format of a result.
bool parse_format(const std::string& s, std::uint32_t& format) {
  const char* names[] = {"keep", "png", "jpeg", "webp", "gif", "avif", "tiff"};
  for (std::uint32_t i = 0; i < 7; ++i)
    if (s == names[i]) return format = i, true;
  return false;
}

const char* format_name(std::uint32_t f) {
  static const char* names[] = {"png", "jpeg", "webp", "gif", "avif", "tiff", "svg"};
  return f < 7 ? names[f] : "?";
}

// Indexed by the result's format number, in the same order as `format_name`; the two lists must
// change together.
const char* extension_of(std::uint32_t f) {
  static const char* ext[] = {".png", ".jpg", ".webp", ".gif", ".avif", ".tif", ".svg"};
  return f < 7 ? ext[f] : ".bin";
}

// A path that is not a directory, even a missing one, is added as it stands, without the filters
// used for folder contents. Inside a folder, dot files and .md and .txt files are skipped, but
// files within a dot folder are still taken.
void collect(const fs::path& p, std::vector<fs::path>& out) {
  std::error_code ec;
  if (fs::is_directory(p, ec)) {
    std::vector<fs::path> found;
    for (auto it = fs::recursive_directory_iterator(p, ec); it != fs::recursive_directory_iterator(); ++it) {
      auto ext = it->path().extension().string();
      if (it->is_regular_file() && ext != ".md" && ext != ".txt" && it->path().filename().string()[0] != '.')
        found.push_back(it->path());
    }
    // Directory order is unspecified, so sorting makes runs list files alike. Only this argument's
    // files are sorted, which keeps the inputs of each argument together.
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
  } else {
    out.push_back(p);
  }
}

}  // namespace

int main(int argc, char** argv) {
  kelvane_options options{};
  fs::path out_dir;
  std::vector<fs::path> inputs;
  std::vector<std::size_t> group_of;  // the argument each input came from
  std::vector<Group> groups;
  bool compare = false;
  bool peers = false;
  bool trace = false;
  kelvane_bench_peers::Parts parts;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the value after an option and moves `i` past it, so the loop does not read it as
    // another argument.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--mode") {
      if (!parse_mode(next(), options.mode)) return usage(), 2;
    } else if (a == "--quality") {
      options.quality = static_cast<std::uint8_t>(std::stoi(next()));
      // A quality implies custom mode, as a target size implies its own. The last option wins:
      // "--quality 80 --mode smart" runs in Smart mode.
      options.mode = KELVANE_MODE_CUSTOM;
    } else if (a == "--target") {
      options.target_bytes = std::stoull(next());
      options.mode = KELVANE_MODE_TARGET_SIZE;
    } else if (a == "--format") {
      if (!parse_format(next(), options.output_format)) return usage(), 2;
    } else if (a == "--out") {
      out_dir = next();
    } else if (a == "--trace") {
      trace = true;
      kelvane_set_trace([](const char* line, void*) { std::fprintf(stderr, "%s\n", line); }, nullptr);
    } else if (a == "--compare") {
      compare = true;
    } else if (a == "--peers") {
      peers = true;
    } else if (a.rfind("--peers=", 0) == 0) {
      peers = true;
      const std::string list = a.substr(8);
      // The list replaces the defaults, which are all on: "--peers=webp" turns the other two parts
      // off.
      parts.jpeg = list.find("jpeg") != std::string::npos;
      parts.webp = list.find("webp") != std::string::npos;
      parts.extreme = list.find("extreme") != std::string::npos;
    } else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else {
      collect(a, inputs);
      Group g;
      // A trailing slash leaves an empty file name, so "photos/" is shown as typed.
      g.name = fs::path(a).filename().empty() ? a : fs::path(a).filename().string();
      groups.push_back(g);
      // Only the entries just added get the new index: arguments giving 3 and 2 files make 0, 0,
      // 0, 1, 1. The group must already be in the list.
      group_of.resize(inputs.size(), groups.size() - 1);
    }
  }
  fs::path scratch;
  if (compare) {
    scratch = fs::temp_directory_path() / std::string("kelvane-bench-").append(std::to_string(getpid()));
    fs::create_directories(scratch);
  }
  if (inputs.empty()) return usage(), 2;
  // Of the engine options only the output format is passed on. `run` installs its own trace sink
  // in place of the one set above, so it needs `trace` to keep echoing lines.
  if (peers) return kelvane_bench_peers::run(inputs, options.output_format, argv[0], out_dir, parts, trace);
  if (!out_dir.empty()) fs::create_directories(out_dir);

  std::printf("%-48s %12s %12s %7s %6s %4s %7s %9s %9s %11s\n", "file", "in", "out", "ratio", "fmt", "q", "score", "ms",
              "cpu ms", "size");
  std::uint64_t total_in = 0, total_out = 0, failures = 0;
  double total_ms = 0, total_cpu = 0;
  for (std::size_t index = 0; index < inputs.size(); ++index) {
    const fs::path& path = inputs[index];
    std::ifstream f(path, std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(f)), {});
    kelvane_result r;
    // The file is already in memory here, so the engine's times leave out reading it, whereas
    // those of the outside tools include process start and file access.
    const double cpu_start = cpu_ms();
    auto start = std::chrono::steady_clock::now();
    std::uint32_t status = kelvane_compress(data.data(), data.size(), &options, &r);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpu_ms() - cpu_start;
    if (compare && is_png(data)) {
      Group& g = groups[group_of[index]];
      ++g.files;
      g.input += data.size();
      g.engine.wall += ms;
      g.engine.cpu += cpu;
      if (status == KELVANE_OK) {
        g.engine.bytes += r.output_size;
      } else {
        ++g.engine.failed;
      }
      const fs::path optipng_out = scratch / "optipng.png", zopfli_out = scratch / "zopflipng.png";
      // Both output names are reused for every input. Without the removal, a tool that wrote
      // nothing could be credited with the previous file's size.
      fs::remove(optipng_out);
      fs::remove(zopfli_out);
      run_tool({"optipng", "-quiet", "-o2", "-out", optipng_out.string(), path.string()}, optipng_out, g.optipng);
      run_tool({"zopflipng", "-m", "-y", path.string(), zopfli_out.string()}, zopfli_out, g.zopflipng);
    }
    std::string name = path.filename().string();
    if (name.size() > 48) name = "…" + name.substr(name.size() - 46);
    if (status != KELVANE_OK) {
      std::printf("%-48s %12zu %12s %7s %6s %4s %7s %9.1f  status %u\n", name.c_str(), data.size(), "-", "-", "-", "-",
                  "-", ms, status);
      ++failures;
      // A failed file counts as left at its original size: one file going from 1000 to 500 bytes
      // and a failed one of 1000 give 1500 / 2000, a ratio of 0.750.
      total_in += data.size();
      total_out += data.size();
      total_ms += ms;
      continue;
    }
    // The dash stays where the result has no quality or a negative score.
    char q[8] = "-", score[16] = "-";
    if (r.has_quality) std::snprintf(q, sizeof q, "%u", r.quality);
    if (r.perceptual_score >= 0) std::snprintf(score, sizeof score, "%.4f", r.perceptual_score);
    char size[24] = "-";
    if (r.width && r.height) std::snprintf(size, sizeof size, "%ux%u", r.width, r.height);
    std::printf("%-48s %12llu %12llu %7.3f %6s %4s %7s %9.1f %9.1f %11s\n", name.c_str(),
                static_cast<unsigned long long>(r.input_size), static_cast<unsigned long long>(r.output_size), r.ratio,
                format_name(r.format), q, score, ms, cpu, size);
    if (!out_dir.empty()) {
      // The extension follows the format that came out, which the request does not name under
      // "keep".
      std::ofstream o(out_dir / (path.stem().string() + extension_of(r.format)), std::ios::binary);
      o.write(reinterpret_cast<const char*>(r.data), static_cast<std::streamsize>(r.len));
    }
    total_in += r.input_size;
    total_out += r.output_size;
    total_ms += ms;
    total_cpu += cpu;
    // Has to come after the write above, which still reads `r.data`.
    kelvane_buffer_free(&r);
  }
  // The ratio is total output over total input, so large files weigh more than in a mean of the
  // rows' ratios.
  std::printf("%-48s %12llu %12llu %7.3f %6s %4s %7s %9.1f %9.1f  (%zu files, %llu failed)\n", "TOTAL",
              static_cast<unsigned long long>(total_in), static_cast<unsigned long long>(total_out),
              total_in ? static_cast<double>(total_out) / static_cast<double>(total_in) : 0.0, "", "", "", total_ms,
              total_cpu, inputs.size(), static_cast<unsigned long long>(failures));
  if (compare) {
    fs::remove_all(scratch);
    std::printf("\nPNG inputs per argument (bytes, wall ms, CPU ms; failures in brackets):\n");
    std::printf("%-14s %5s %10s | %10s %9s %9s | %10s %9s %9s | %10s %9s %9s\n", "folder", "files", "in", "kelvane",
                "wall", "cpu", "optipng-o2", "wall", "cpu", "zopflipng", "wall", "cpu");
    Group all;
    all.name = "TOTAL";
    auto add = [](Totals& to, const Totals& from) {
      to.bytes += from.bytes;
      to.wall += from.wall;
      to.cpu += from.cpu;
      to.failed += from.failed;
    };
    auto row = [](const Group& g) {
      std::printf("%-14s %5zu %10llu", g.name.c_str(), g.files, static_cast<unsigned long long>(g.input));
      for (const Totals* t : {&g.engine, &g.optipng, &g.zopflipng}) {
        std::printf(" | %10llu %9.0f %9.0f", static_cast<unsigned long long>(t->bytes), t->wall, t->cpu);
        // A bracketed count means the bytes beside it cover fewer files than the row's input does,
        // so they do not compare directly with the other columns.
        if (t->failed) std::printf(" [%zu]", t->failed);
      }
      std::printf("\n");
    };
    for (const Group& g : groups) {
      // Arguments without PNG inputs get no row.
      if (g.files == 0) continue;
      row(g);
      all.files += g.files;
      all.input += g.input;
      add(all.engine, g.engine);
      add(all.optipng, g.optipng);
      add(all.zopflipng, g.zopflipng);
    }
    row(all);
  }
  // Failed files show up in the printed rows and totals but do not change the exit status; 2 is
  // kept for wrong usage.
  return 0;
}
