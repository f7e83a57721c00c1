// kelvane-bench: runs the engine through its flat interface over files or folders and prints one
// row per file (input bytes, output bytes, ratio, format, quality, score, milliseconds) and totals.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kelvane_engine.h"

namespace fs = std::filesystem;

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: kelvane-bench [--mode smart|hifi|extreme|custom|lossless|target] [--quality N]\n"
               "                     [--target BYTES] [--format keep|png|jpeg|webp|gif|avif|tiff] [--out DIR]\n"
               "                     [--trace] FILE_OR_FOLDER...\n"
               "  --trace  print the engine's debug lines (Smart's decisions, the GIF candidates) to stderr\n");
}

bool parse_mode(const std::string& s, std::uint32_t& mode) {
  const char* names[] = {"smart", "hifi", "extreme", "custom", "lossless", "target"};
  for (std::uint32_t i = 0; i < 6; ++i)
    if (s == names[i]) return mode = i, true;
  return false;
}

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

const char* extension_of(std::uint32_t f) {
  static const char* ext[] = {".png", ".jpg", ".webp", ".gif", ".avif", ".tif", ".svg"};
  return f < 7 ? ext[f] : ".bin";
}

void collect(const fs::path& p, std::vector<fs::path>& out) {
  std::error_code ec;
  if (fs::is_directory(p, ec)) {
    std::vector<fs::path> found;
    for (auto it = fs::recursive_directory_iterator(p, ec); it != fs::recursive_directory_iterator(); ++it) {
      auto ext = it->path().extension().string();
      if (it->is_regular_file() && ext != ".md" && ext != ".txt" && it->path().filename().string()[0] != '.')
        found.push_back(it->path());
    }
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
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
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
      options.mode = KELVANE_MODE_CUSTOM;
    } else if (a == "--target") {
      options.target_bytes = std::stoull(next());
      options.mode = KELVANE_MODE_TARGET_SIZE;
    } else if (a == "--format") {
      if (!parse_format(next(), options.output_format)) return usage(), 2;
    } else if (a == "--out") {
      out_dir = next();
    } else if (a == "--trace") {
      kelvane_set_trace([](const char* line, void*) { std::fprintf(stderr, "%s\n", line); }, nullptr);
    } else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else {
      collect(a, inputs);
    }
  }
  if (inputs.empty()) return usage(), 2;
  if (!out_dir.empty()) fs::create_directories(out_dir);

  std::printf("%-48s %12s %12s %7s %6s %4s %7s %9s\n", "file", "in", "out", "ratio", "fmt", "q", "score", "ms");
  std::uint64_t total_in = 0, total_out = 0, failures = 0;
  double total_ms = 0;
  for (const auto& path : inputs) {
    std::ifstream f(path, std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(f)), {});
    kelvane_result r;
    auto start = std::chrono::steady_clock::now();
    std::uint32_t status = kelvane_compress(data.data(), data.size(), &options, &r);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::string name = path.filename().string();
    if (name.size() > 48) name = "…" + name.substr(name.size() - 46);
    if (status != KELVANE_OK) {
      std::printf("%-48s %12zu %12s %7s %6s %4s %7s %9.1f  status %u\n", name.c_str(), data.size(), "-", "-", "-", "-",
                  "-", ms, status);
      ++failures;
      total_in += data.size();
      total_out += data.size();
      total_ms += ms;
      continue;
    }
    char q[8] = "-", score[16] = "-";
    if (r.has_quality) std::snprintf(q, sizeof q, "%u", r.quality);
    if (r.perceptual_score >= 0) std::snprintf(score, sizeof score, "%.4f", r.perceptual_score);
    std::printf("%-48s %12llu %12llu %7.3f %6s %4s %7s %9.1f\n", name.c_str(),
                static_cast<unsigned long long>(r.input_size), static_cast<unsigned long long>(r.output_size), r.ratio,
                format_name(r.format), q, score, ms);
    if (!out_dir.empty()) {
      std::ofstream o(out_dir / (path.stem().string() + extension_of(r.format)), std::ios::binary);
      o.write(reinterpret_cast<const char*>(r.data), static_cast<std::streamsize>(r.len));
    }
    total_in += r.input_size;
    total_out += r.output_size;
    total_ms += ms;
    kelvane_buffer_free(&r);
  }
  std::printf("%-48s %12llu %12llu %7.3f %6s %4s %7s %9.1f  (%zu files, %llu failed)\n", "TOTAL",
              static_cast<unsigned long long>(total_in), static_cast<unsigned long long>(total_out),
              total_in ? static_cast<double>(total_out) / static_cast<double>(total_in) : 0.0, "", "", "", total_ms,
              inputs.size(), static_cast<unsigned long long>(failures));
  return 0;
}
