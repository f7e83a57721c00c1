// Times the perceptual metrics on full-size photos: every probe of a quality search pays for one
// candidate score, so these numbers bound how fast a search can be. A second table gives a search's
// own case, a candidate scored against a prepared reference through one scratch, on 1 thread and on
// KELVANE_THREADS (default 4) threads: the best of five scores each, after one that warms the buffers.
// For the scores it also gives the calling thread's own CPU time on the many threads, which is the
// part of a score that no other thread shares (the workers' time is not counted): a figure that the
// machine's load barely moves.
// Usage: kelvane-quality [photo.jpg ...]
// Without arguments it reads the corpus photos ($KELVANE_CORPUS_DIR, else the build's corpus folder).
#include <time.h>
#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "corpus_location.h"
#include "libjpeg_reader.h"
#include "quality/quality.h"

namespace {

using kelvane::RgbaImage;

std::optional<RgbaImage> load_jpeg(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.empty()) return std::nullopt;
  auto decoded = kelvane::test::libjpeg_read(data, kelvane::test::LibjpegColour::Rgba);
  if (!decoded) return std::nullopt;
  return RgbaImage{std::move(decoded->pixels), decoded->width, decoded->height};
}

template <class F>
double millis(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The calling thread's CPU time in milliseconds.
double thread_cpu_millis() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The best of five runs of f after one more that is not counted; with `own`, the least CPU time of
// the calling thread over those runs.
template <class F>
double best_of_five(F&& f, double* own = nullptr) {
  f();
  double best = 1e300;
  double least_own = 1e300;
  for (int i = 0; i < 5; ++i) {
    const double cpu = thread_cpu_millis();
    best = std::min(best, millis(f));
    least_own = std::min(least_own, thread_cpu_millis() - cpu);
  }
  if (own) *own = least_own;
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
  if (files.empty()) {
    std::filesystem::path dir = kelvane::test::corpus_dir() / "photo";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) files.push_back(entry.path());
  }
  const char* threads_env = std::getenv("KELVANE_THREADS");
  const std::size_t many = threads_env ? std::max(1, std::atoi(threads_env)) : 4;
  std::vector<RgbaImage> sources;
  std::vector<RgbaImage> candidates;
  std::vector<std::string> names;
  std::printf("%-20s %11s %10s %10s %10s %10s\n", "file", "pixels", "score", "grain_map", "jpeg", "webp");
  for (const auto& path : files) {
    auto source = load_jpeg(path);
    if (!source) {
      std::printf("%-20s not a readable JPEG\n", path.filename().c_str());
      continue;
    }
    RgbaImage candidate = *source;
    std::mt19937 rng(1);
    for (std::size_t i = 0; i < candidate.rgba.size(); ++i) {
      if (i % 4 != 3) candidate.rgba[i] = static_cast<std::uint8_t>(candidate.rgba[i] ^ (rng() & 3));
    }
    kelvane::quality::GrainMap map;
    double t_score = millis([&] { (void)kelvane::quality::perceptual_score(*source, candidate); });
    double t_map = millis([&] { map = kelvane::quality::grain_map(*source); });
    double t_jpeg = millis([&] { (void)kelvane::quality::perceptual_score_with_grain(*source, candidate, map); });
    double t_webp = millis([&] { (void)kelvane::quality::perceptual_score_webp(*source, candidate, map); });
    std::printf("%-20s %11zu %8.1fms %8.1fms %8.1fms %8.1fms\n", path.filename().c_str(), source->pixel_count(),
                t_score, t_map, t_jpeg, t_webp);
    names.push_back(path.filename().string());
    sources.push_back(std::move(*source));
    candidates.push_back(std::move(candidate));
  }
  std::printf("\nprepared, threads 1 / %zu (the caller's own CPU on %zu)\n%-20s %19s %19s %29s %29s\n", many, many,
              "file", "prepare", "grain_map", "jpeg", "webp");
  for (std::size_t f = 0; f < sources.size(); ++f) {
    double t[4][2];
    double own[2] = {};
    for (std::size_t k = 0; k < 2; ++k) {
      const std::size_t threads = k == 0 ? 1 : many;
      std::optional<kelvane::quality::PreparedReference> reference;
      t[0][k] = best_of_five([&] { reference.emplace(sources[f], threads); });
      kelvane::quality::GrainMap map;
      t[1][k] = best_of_five([&] { map = kelvane::quality::grain_map(sources[f], threads); });
      kelvane::quality::ScoreScratch scratch;
      scratch.set_threads(threads);
      t[2][k] = best_of_five(
          [&] { (void)kelvane::quality::perceptual_score_with_grain(*reference, candidates[f], map, scratch); },
          &own[0]);
      t[3][k] = best_of_five(
          [&] { (void)kelvane::quality::perceptual_score_webp(*reference, candidates[f], map, scratch); }, &own[1]);
    }
    std::printf("%-20s", names[f].c_str());
    for (std::size_t i = 0; i < 4; ++i) {
      std::printf(" %7.1f / %7.1f ms", t[i][0], t[i][1]);
      if (i >= 2) std::printf(" (%5.1f ms)", own[i - 2]);
    }
    std::printf("\n");
  }
  return 0;
}
