// PNG writer benchmark: the writes Smart makes of a large picture, each timed alone (the best of a
// few runs) on the picture's own pixels:
//   lossless  the truecolour file with the trials' fast DEFLATE (Smart's lossless candidate)
//   indexed   a 32-colour index map of the picture (green's top five bits) with the same settings,
//             as a palette trial writes its file
//   final     the same index map with the optimal parser's settings for pictures over 6 MP, as the
//             palette winner is written again
//   score     the lossless candidate's measures (banding and perceptual score of the picture
//             against itself)
//
//   kelvane-png_encode [--runs N] FILE.png...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "pipeline/decode.h"
#include "pipeline/smart_plan.h"
#include "png/png_encoder.h"
#include "quality/quality.h"
#include "read_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// The best time of `runs` calls, in ms, and the size the last call gave.
template <class F>
std::pair<double, std::size_t> best_of(int runs, F&& run) {
  double best = std::numeric_limits<double>::infinity();
  std::size_t size = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    size = run();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return {best, size};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else
      files.emplace_back(argv[i]);
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: kelvane-png_encode [--runs N] FILE.png...\n");
    return 2;
  }
  namespace png = kelvane::png_encoder;
  const kelvane::deflate::DeflateOptions final_settings = *kelvane::pipeline::final_deflate(8'000'000, false);
  std::printf("%-32s %8s | %20s | %20s | %20s | %10s\n", "file", "MP", "lossless", "indexed", "final", "score");
  for (const auto& file : files) {
    auto image = kelvane::decode::decode(kelvane::bench::read_file(file), kelvane::Limits{});
    if (!image) {
      std::fprintf(stderr, "%s: %s\n", file.c_str(), image.error().describe().c_str());
      continue;
    }
    const bool opaque = std::all_of(
        image->rgba.begin(), image->rgba.end(),
        [&, i = std::size_t{0}](std::uint8_t) mutable { return i++ % 4 != 3 || image->rgba[i - 1] == 255; });
    kelvane::Bytes indices(image->pixel_count());
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = image->rgba[4 * i + 1] >> 3;
    std::vector<std::uint32_t> palette;
    for (std::uint32_t g = 0; g < 32; ++g) palette.push_back(0xFF000000u | (g * 8) << 8);

    const auto lossless = best_of(runs, [&] {
      auto out = opaque ? png::encode_rgb_opaque(*image, {}, std::nullopt, kelvane::pipeline::SMART_TRIAL_DEFLATE)
                        : png::encode_rgba(*image, {}, std::nullopt, kelvane::pipeline::SMART_TRIAL_DEFLATE);
      return out ? out->size() : 0;
    });
    auto indexed_with = [&](const kelvane::deflate::DeflateOptions& settings) {
      return best_of(runs, [&] {
        auto out = png::encode_indexed(indices, image->width, image->height, palette, {}, std::nullopt, settings, false,
                                       false);
        return out ? out->size() : 0;
      });
    };
    const auto indexed = indexed_with(kelvane::pipeline::SMART_TRIAL_DEFLATE);
    const auto final_write = indexed_with(final_settings);
    const auto score = best_of(runs, [&] {
      auto banding = kelvane::quality::banding_external(*image, *image);
      auto s = kelvane::quality::perceptual_score(*image, *image);
      return static_cast<std::size_t>(banding && s);
    });
    std::printf("%-32s %8.2f | %9zu %8.1fms | %9zu %8.1fms | %9zu %8.1fms | %8.1fms\n",
                std::filesystem::path(file).filename().c_str(), static_cast<double>(image->pixel_count()) / 1e6,
                lossless.second, lossless.first, indexed.second, indexed.first, final_write.second, final_write.first,
                score.first);
  }
  return 0;
}
