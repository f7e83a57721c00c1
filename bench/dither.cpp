// Dithering benchmark: the palette trials' per-pixel work alone. Every PNG given is quantised to 64,
// 128 and 256 colours as Smart's palette trials do it, then mapped onto each palette by the serial
// error diffusion (with the settings of a flat picture of many colours), by the same diffusion with
// its one-channel-at-a-time reference arithmetic, and by the structure-adaptive entry on one thread.
// Prints the least CPU time of --repeat runs per megapixel and a hash of the indices, so that two
// builds can be compared for speed and for identical results (the reference's indices are checked
// against the vector form's).
//
//   kelvane-dither [--repeat N] [--rows N] FILE...
//
// --rows keeps only a picture's first N rows (after its histogram is taken), for instruction counts
// under a simulator.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/types.h"
#include "libpng_reader.h"
#include "quality/dither.h"
#include "quality/histogram.h"
#include "quality/quantize.h"

namespace {

using namespace kelvane;

double cpu_millis() { return 1e3 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The least process CPU time of `runs` runs: on a busy machine the wall clock counts the waits.
double best_millis(const std::function<void()>& work, int runs) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const double t0 = cpu_millis();
    work();
    best = std::min(best, cpu_millis() - t0);
  }
  return best;
}

std::uint64_t fnv(const Bytes& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  std::uint32_t keep_rows = 0;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc)
      keep_rows = static_cast<std::uint32_t>(std::max(1, std::atoi(argv[++i])));
    else
      files.emplace_back(argv[i]);
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: kelvane-dither [--repeat N] [--rows N] FILE...\n");
    return 1;
  }
  std::printf("%-28s %7s %5s | %10s %18s | %12s | %10s %18s\n", "file", "MP", "size", "rows ms/MP", "rows hash",
              "scalar ms/MP", "adapt ms/MP", "adapt hash");
  double total_rows = 0.0, total_scalar = 0.0, total_adapt = 0.0, total_mp = 0.0;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::optional<RgbaImage> image = test::libpng_read(bytes);
    if (!image) {
      std::printf("%-28s undecodable\n", file.c_str());
      continue;
    }
    auto h = histogram::Histogram::from_image_sampled(*image, 1'048'576);
    if (h.size() > 262'144) h = histogram::Histogram::from_image_sampled(*image, 262'144);
    if (keep_rows != 0 && keep_rows < image->height) {
      image->height = keep_rows;
      image->rgba.resize(image->pixel_count() * 4);
    }
    const double mp = static_cast<double>(image->pixel_count()) / 1e6;
    const std::string name = file.substr(file.find_last_of('/') + 1);
    for (std::uint16_t size : {64, 128, 256}) {
      const quantize::Palette palette = quantize::quantize(h, {0.0001f, size, 16});
      RgbaImage out = *image;
      Bytes rows(image->pixel_count()), adaptive(image->pixel_count());
      const double rows_ms = best_millis(
          [&] {
            dither::dither_rows_to(*image, out.rgba, rows, palette, {0.75f, 0.004f, 0.008f, true}, std::nullopt,
                                   std::nullopt);
          },
          repeat);
      Bytes scalar(image->pixel_count());
      const double scalar_ms = best_millis(
          [&] {
            dither::dither_rows_to(*image, out.rgba, scalar, palette, {0.75f, 0.004f, 0.008f, true}, std::nullopt,
                                   std::nullopt, dither::DiffusionInstructions::Scalar);
          },
          repeat);
      if (scalar != rows) std::printf("%-28s %5u: the reference arithmetic gave other indices\n", name.c_str(), size);
      const double adapt_ms = best_millis(
          [&] {
            dither::dither_structure_adaptive_to(*image, out.rgba, adaptive, palette, {1.0f, 0.0f, 0.0f, true}, 1);
          },
          repeat);
      std::printf("%-28s %7.2f %5u | %10.1f %018llx | %12.1f | %10.1f %018llx\n", name.c_str(), mp, size, rows_ms / mp,
                  static_cast<unsigned long long>(fnv(rows)), scalar_ms / mp, adapt_ms / mp,
                  static_cast<unsigned long long>(fnv(adaptive)));
      total_rows += rows_ms;
      total_scalar += scalar_ms;
      total_adapt += adapt_ms;
      total_mp += mp;
    }
  }
  if (total_mp > 0.0)
    std::printf("%-28s %7.2f %5s | %10.1f %18s | %12.1f | %10.1f\n", "all", total_mp, "", total_rows / total_mp, "",
                total_scalar / total_mp, total_adapt / total_mp);
  return 0;
}
