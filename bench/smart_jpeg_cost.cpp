// kelvane-smart_jpeg_cost: the CPU time of Smart with JPEG output against one `cjpeg -quality 85
// -optimize` encode of the same pixels, photo by photo, with the work Smart did for each: JPEG
// encodes, JPEG decodes and perceptual scores, each with the megapixels they covered. Smart runs in
// this process (user + system time of all its threads), cjpeg in a child (its user + system time,
// reading the PPM included); each figure is the least of --repeat runs. A digest of every output
// lets two builds' runs be compared for identical bytes.
//
// usage: kelvane-smart_jpeg_cost [--repeat N] [--format keep|jpeg] [PHOTO_DIR_OR_FILE...]
//        (default: the corpus photos; keep gives JPEG photos to Smart's own choice, which for them
//        is JPEG; jpeg asks for JPEG output)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/trace.h"
#include "corpus_location.h"
#include "libjpeg_reader.h"
#include "pipeline/pipeline.h"

extern char** environ;

namespace fs = std::filesystem;
using kelvane::Bytes;
namespace trace = kelvane::trace;

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

double self_cpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One cjpeg encode in a child process: its CPU seconds, or a negative number when it failed.
double cjpeg_cpu(const fs::path& ppm, const fs::path& out) {
  const std::string o = out.string(), in = ppm.string();
  std::vector<char*> argv = {const_cast<char*>("cjpeg"),    const_cast<char*>("-quality"),
                             const_cast<char*>("85"),       const_cast<char*>("-optimize"),
                             const_cast<char*>("-outfile"), const_cast<char*>(o.c_str()),
                             const_cast<char*>(in.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "cjpeg", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Bytes read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// FNV-1a over the output, to compare two builds' bytes.
std::uint64_t digest(const Bytes& data) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : data) h = (h ^ b) * 1099511628211ull;
  return h;
}

struct Work {
  trace::WorkCount encodes, decodes, scores;
};

Work counted() {
  return {trace::counted(trace::Work::JpegEncode), trace::counted(trace::Work::JpegDecode),
          trace::counted(trace::Work::Score)};
}

std::string steps(const trace::WorkCount& c) {
  char text[48];
  std::snprintf(text, sizeof text, "%3llu/%6.1f", static_cast<unsigned long long>(c.steps),
                static_cast<double>(c.pixels) / 1e6);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  kelvane::OutputFormat format = kelvane::OutputFormat::Keep;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--format" && i + 1 < argc) {
      const std::string f = argv[++i];
      if (f != "keep" && f != "jpeg") {
        std::fprintf(stderr, "--format is keep or jpeg\n");
        return 2;
      }
      format = f == "jpeg" ? kelvane::OutputFormat::Jpeg : kelvane::OutputFormat::Keep;
    } else {
      inputs.emplace_back(arg);
    }
  }
  if (inputs.empty()) inputs.push_back(kelvane::test::corpus_dir() / "photo");
  std::vector<fs::path> photos;
  for (const fs::path& input : inputs) {
    std::error_code ec;
    if (fs::is_directory(input, ec)) {
      for (const auto& e : fs::directory_iterator(input, ec))
        if (e.is_regular_file()) photos.push_back(e.path());
    } else {
      photos.push_back(input);
    }
  }
  std::sort(photos.begin(), photos.end());
  if (photos.empty()) {
    std::fprintf(stderr, "no photos given\n");
    return 1;
  }
  const fs::path tmp = fs::temp_directory_path() / ("kelvane-smart-jpeg-cost-" + std::to_string(::getpid()));
  fs::create_directories(tmp);

  kelvane::CompressOptions options;
  options.mode = kelvane::QualityMode::smart();
  options.output_format = format;

  std::printf("%-18s %6s %9s %9s %7s | %3s %9s %16s | %10s %10s %10s\n", "photo", "MP", "cjpeg s", "smart s", "ratio",
              "q", "bytes", "digest", "encodes/MP", "decodes/MP", "scores/MP");
  double total_cjpeg = 0, total_smart = 0;
  int failed = 0;
  for (const fs::path& photo : photos) {
    const Bytes input = read_all(photo);
    const auto rgb = kelvane::test::libjpeg_read(input, kelvane::test::LibjpegColour::Rgb);
    if (!rgb) {
      std::printf("%-18s libjpeg cannot decode it\n", photo.filename().c_str());
      ++failed;
      continue;
    }
    const fs::path ppm = tmp / "in.ppm";
    {
      std::ofstream out(ppm, std::ios::binary);
      out << "P6\n" << rgb->width << " " << rgb->height << "\n255\n";
      out.write(reinterpret_cast<const char*>(rgb->pixels.data()), static_cast<std::streamsize>(rgb->pixels.size()));
    }
    double cjpeg = -1, smart = -1;
    std::optional<kelvane::Result<kelvane::PathOutput>> result;
    Work work;
    for (int r = 0; r < repeat; ++r) {
      const double c = cjpeg_cpu(ppm, tmp / "cjpeg.jpg");
      if (c < 0) break;
      cjpeg = cjpeg < 0 ? c : std::min(cjpeg, c);
      trace::reset_counts();
      const double start = self_cpu();
      auto out = kelvane::pipeline::compress(input, options);
      const double spent = self_cpu() - start;
      work = counted();
      smart = smart < 0 ? spent : std::min(smart, spent);
      result.emplace(std::move(out));
    }
    if (cjpeg <= 0 || !result || !*result) {
      std::printf("%-18s %s\n", photo.filename().c_str(),
                  cjpeg <= 0 ? "cjpeg failed" : (*result).error().describe().c_str());
      ++failed;
      continue;
    }
    const kelvane::PathOutput& out = **result;
    total_cjpeg += cjpeg;
    total_smart += smart;
    std::printf("%-18s %6.2f %9.3f %9.3f %7.1f | %3s %9zu %016llx | %10s %10s %10s\n", photo.filename().c_str(),
                static_cast<double>(rgb->width) * rgb->height / 1e6, cjpeg, smart, smart / cjpeg,
                out.quality ? std::to_string(*out.quality).c_str() : "-", out.data.size(),
                static_cast<unsigned long long>(digest(out.data)), steps(work.encodes).c_str(),
                steps(work.decodes).c_str(), steps(work.scores).c_str());
    std::fflush(stdout);
  }
  if (total_cjpeg > 0)
    std::printf("%-18s %6s %9.3f %9.3f %7.1f   (%zu photos, %d failed, least of %d runs)\n", "TOTAL", "", total_cjpeg,
                total_smart, total_smart / total_cjpeg, photos.size(), failed, repeat);
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return failed == 0 ? 0 : 1;
}
