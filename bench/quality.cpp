// Times the perceptual metrics on full-size photos: every probe of a quality search pays for one
// candidate score, so these numbers bound how fast a search can be.
// Usage: kelvane-quality [photo.jpg ...]
// Without arguments it reads the photos of $KELVANE_CORPUS_DIR, else of ../shared/corpus (run it
// from the repository root).
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>  // needs size_t and FILE declared first

#include "quality.h"

namespace {

using kelvane::RgbaImage;

struct ErrorJump {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

std::optional<RgbaImage> load_jpeg(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.empty()) return std::nullopt;
  jpeg_decompress_struct info{};
  ErrorJump err{};
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<ErrorJump*>(c->err)->jump, 1); };
  RgbaImage image;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  image.width = info.output_width;
  image.height = info.output_height;
  image.rgba.resize(image.pixel_count() * 4);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image.rgba.data() + static_cast<std::size_t>(info.output_scanline) * image.width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return image;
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
    const char* env = std::getenv("KELVANE_CORPUS_DIR");
    std::filesystem::path dir = std::filesystem::path(env ? env : "../shared/corpus") / "photo";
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
