// Lossless PNG against `optipng -o2`, file by file: the bytes and the CPU time of the engine's
// Lossless call (through its flat interface, as the application makes it) beside optipng's on the
// same file, and their ratios. Every result is decoded again by libpng and compared with libpng's
// decoding of the source, sample for sample.
//
// Three sizes are printed for the engine: `result`, the call's answer, in which the source comes
// back whenever the re-encode saves less than 2 % of it; `file`, the engine's own re-encode (the same
// path with that rule left out, as for a source of another format); and optipng's output. The CPU
// time is the least of --runs runs (process CPU over every thread for the engine, the child's user
// and system time for optipng), so that waits on a loaded machine do not count.
//
//   kelvane-png_lossless [--runs N] [--no-optipng] [--trace] [--save FOLDER] FILE_OR_FOLDER...
//
// --trace prints the engine's debug lines (the lossless search's trials and timings) on stderr.
// --save writes each call's result into FOLDER under the source's file name, so that two builds'
// files can be compared byte for byte.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvane_engine.h"
#include "libpng_reader.h"
#include "pipeline/decode.h"
#include "pipeline/png_path.h"
#include "read_file.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kelvane;

double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Runs a command with its output thrown away; its user and system CPU time in ms, or a negative
// value when it could not run or failed.
double run_tool_cpu(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = -1;
  rusage usage{};
  const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  if (started) wait4(pid, &status, 0, &usage);
  posix_spawn_file_actions_destroy(&actions);
  if (!started || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

bool is_png(const Bytes& data) {
  static constexpr std::uint8_t SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return data.size() >= 8 && std::equal(std::begin(SIGNATURE), std::end(SIGNATURE), data.begin());
}

// The engine's re-encode without the keep-the-source rule: the decoded picture handed to the PNG
// path as if it came from another format (the rule only looks at sources of the output's format).
std::uint64_t engine_file_size(const Bytes& source) {
  auto decoded = decode::decode(source, Limits{});
  if (!decoded) return 0;
  decoded->source_format = InputFormat::BMP;
  CompressOptions options;
  options.mode = QualityMode::lossless();
  const pipeline::PathContext context = pipeline::path_context(source, *decoded, options);
  auto out = pipeline::compress_png(context, *decoded);
  return out ? out->data.size() : 0;
}

struct Row {
  std::string name;
  std::uint64_t source = 0, result = 0, file = 0, optipng = 0;
  double cpu = 0, optipng_cpu = 0;
  bool exact = false;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  bool optipng = true;
  std::vector<fs::path> files;
  fs::path save;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--save") == 0 && i + 1 < argc)
      save = argv[++i];
    else if (std::strcmp(argv[i], "--no-optipng") == 0)
      optipng = false;
    else if (std::strcmp(argv[i], "--trace") == 0)
      kelvane_set_trace([](const char* line, void*) { std::fprintf(stderr, "  %s\n", line); }, nullptr);
    else
      bench::collect_pngs(argv[i], files);
  }
  if (files.empty()) {
    std::fprintf(stderr,
                 "usage: kelvane-png_lossless [--runs N] [--no-optipng] [--trace] [--save FOLDER] FILE_OR_FOLDER...\n");
    return 2;
  }
  const fs::path scratch = fs::temp_directory_path() / ("kelvane-png-lossless-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  const fs::path optipng_out = scratch / "optipng.png";

  std::printf("%-36s %9s %9s %9s %9s %7s %7s | %9s %9s %6s | %s\n", "file", "source", "result", "file", "optipng",
              "res/opt", "fil/opt", "cpu ms", "opt ms", "cpu/op", "exact");
  std::vector<Row> rows;
  int failures = 0;
  for (const fs::path& path : files) {
    const Bytes source = bench::read_file(path);
    if (!is_png(source)) continue;
    Row row;
    row.name = path.filename().string();
    row.source = source.size();
    kelvane_options options{};
    options.mode = KELVANE_MODE_LOSSLESS;
    row.cpu = INFINITY;
    Bytes result;
    for (int r = 0; r < runs; ++r) {
      kelvane_result out;
      const double start = process_cpu_ms();
      const std::uint32_t status = kelvane_compress(source.data(), source.size(), &options, &out);
      const double cpu = process_cpu_ms() - start;
      if (status != KELVANE_OK) {
        std::printf("%-36s status %u\n", row.name.c_str(), status);
        ++failures;
        break;
      }
      row.cpu = std::min(row.cpu, cpu);
      result.assign(out.data, out.data + out.len);
      kelvane_buffer_free(&out);
    }
    if (result.empty()) continue;
    row.result = result.size();
    if (!save.empty()) {
      fs::create_directories(save);
      if (std::FILE* f = std::fopen((save / path.filename()).c_str(), "wb")) {
        std::fwrite(result.data(), 1, result.size(), f);
        std::fclose(f);
      } else {
        std::printf("%-36s cannot write into %s\n", row.name.c_str(), save.c_str());
        ++failures;
      }
    }
    row.file = engine_file_size(source);
    const auto expected = test::libpng_read(source);
    const auto shown = test::libpng_read(result);
    row.exact = expected && shown && shown->width == expected->width && shown->height == expected->height &&
                shown->rgba == expected->rgba;
    if (!row.exact) ++failures;
    if (optipng) {
      row.optipng_cpu = INFINITY;
      for (int r = 0; r < runs; ++r) {
        fs::remove(optipng_out);
        const double cpu = run_tool_cpu({"optipng", "-quiet", "-o2", "-out", optipng_out.string(), path.string()});
        if (cpu < 0) break;
        row.optipng_cpu = std::min(row.optipng_cpu, cpu);
      }
      std::error_code ec;
      row.optipng = fs::file_size(optipng_out, ec);
      if (ec) row.optipng = 0;
    }
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("%-36s %9llu %9llu %9llu %9llu %7.4f %7.4f | %9.1f %9.1f %6.3f | %s\n", row.name.c_str(),
                static_cast<unsigned long long>(row.source), static_cast<unsigned long long>(row.result),
                static_cast<unsigned long long>(row.file), static_cast<unsigned long long>(row.optipng),
                ratio(row.result, row.optipng), ratio(row.file, row.optipng), row.cpu, row.optipng_cpu,
                ratio(row.cpu, row.optipng_cpu), row.exact ? "yes" : "NO");
    std::fflush(stdout);
    rows.push_back(row);
  }
  fs::remove_all(scratch);
  if (optipng && !rows.empty()) {
    double log_result = 0, log_file = 0, log_cpu = 0, worst_result = 0, worst_file = 0, worst_cpu = 0;
    std::uint64_t sum_result = 0, sum_file = 0, sum_optipng = 0;
    double sum_cpu = 0, sum_optipng_cpu = 0;
    std::size_t counted = 0;
    for (const Row& r : rows) {
      if (r.optipng == 0 || r.optipng_cpu <= 0) continue;
      ++counted;
      const double rr = static_cast<double>(r.result) / static_cast<double>(r.optipng);
      const double rf = static_cast<double>(r.file) / static_cast<double>(r.optipng);
      const double rc = r.cpu / r.optipng_cpu;
      log_result += std::log(rr);
      log_file += std::log(rf);
      log_cpu += std::log(rc);
      worst_result = std::max(worst_result, rr);
      worst_file = std::max(worst_file, rf);
      worst_cpu = std::max(worst_cpu, rc);
      sum_result += r.result;
      sum_file += r.file;
      sum_optipng += r.optipng;
      sum_cpu += r.cpu;
      sum_optipng_cpu += r.optipng_cpu;
    }
    if (counted > 0) {
      const double n = static_cast<double>(counted);
      std::printf("\n%zu files: bytes result/optipng geomean %.4f worst %.4f, file/optipng geomean %.4f worst %.4f\n",
                  counted, std::exp(log_result / n), worst_result, std::exp(log_file / n), worst_file);
      std::printf(
          "totals: result %llu, file %llu, optipng %llu bytes; CPU %.0f ms against %.0f ms (%.3f), "
          "per-file CPU ratio geomean %.3f worst %.3f\n",
          static_cast<unsigned long long>(sum_result), static_cast<unsigned long long>(sum_file),
          static_cast<unsigned long long>(sum_optipng), sum_cpu, sum_optipng_cpu, sum_cpu / sum_optipng_cpu,
          std::exp(log_cpu / n), worst_cpu);
    }
  }
  if (failures) std::printf("%d file(s) failed or did not decode to the source's samples\n", failures);
  return failures ? 1 : 0;
}
