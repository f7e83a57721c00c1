// Times the perceptual metrics on full-size photos: every probe of a quality search pays for one
// candidate score, so these numbers bound how fast a search can be.
// Usage: kelvane-quality [photo.jpg ...]
// Without arguments it reads the corpus photos ($KELVANE_CORPUS_DIR, else the build's corpus folder).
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
  if (files.empty()) {
    std::filesystem::path dir = kelvane::test::corpus_dir() / "photo";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) files.push_back(entry.path());
  }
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
  }
  return 0;
}
