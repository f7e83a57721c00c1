// Prints every term of the engine's quality scores for pairs of source and output files, so that a
// score that looks wrong can be traced to the term that moves it: the base score, the grain,
// blockiness and banding penalties, the JPEG and WebP composites, and PSNR as a plain witness; the
// block statistics over white behind the base score's banding term (shares of flat and gentle
// pairs among all block pairs, aligned new edges).
// With --rgb DIR it also writes both images of each pair, over white, as RGB PNG files
// (NAME.source.png, NAME.output.png) for independent tools that read only opaque pictures.
// Usage: kelvane-score [--rgb DIR] SOURCE OUTPUT [SOURCE OUTPUT ...]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/gamma.h"
#include "base/orientation.h"
#include "pipeline/decode.h"
#include "png/png_encoder.h"
#include "quality/quality.h"

namespace {

using kelvane::DecodedImage;

std::optional<DecodedImage> load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto decoded = kelvane::decode::decode(data, kelvane::Limits{});
  if (!decoded) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), decoded.error().message().c_str());
    return std::nullopt;
  }
  DecodedImage image = std::move(*decoded);
  if (image.exif_orientation) image = kelvane::apply_orientation(std::move(image), *image.exif_orientation);
  kelvane::normalize_png_gamma(image);
  return image;
}

double psnr(const kelvane::RgbaImage& a, const kelvane::RgbaImage& b) {
  double sum = 0.0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.rgba.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = static_cast<double>(a.rgba[i]) - static_cast<double>(b.rgba[i]);
    sum += d * d;
    ++n;
  }
  if (sum == 0.0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

// The image over white in 8-bit integers, as an opaque RGB PNG file.
bool write_over_white(const kelvane::RgbaImage& image, const std::filesystem::path& path) {
  kelvane::RgbaImage flat = image;
  for (std::size_t i = 0; i + 3 < flat.rgba.size(); i += 4) {
    const unsigned a = flat.rgba[i + 3];
    for (std::size_t c = 0; c < 3; ++c)
      flat.rgba[i + c] = static_cast<std::uint8_t>((flat.rgba[i + c] * a + (255 - a) * 255 + 127) / 255);
    flat.rgba[i + 3] = 255;
  }
  auto png = kelvane::png_encoder::encode_rgb_opaque(flat, {}, std::nullopt, {});
  if (!png) return false;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> rgb_dir;
  if (argc > 2 && std::string_view(argv[1]) == "--rgb") {
    rgb_dir = argv[2];
    argv += 2;
    argc -= 2;
  }
  if (argc < 3 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: kelvane-score [--rgb DIR] SOURCE OUTPUT [SOURCE OUTPUT ...]\n");
    return 2;
  }
  std::printf("%-32s %7s %7s %7s %8s %7s %7s %6s %7s %7s %7s %6s %6s %6s %6s %6s\n", "output", "psnr", "base", "grain",
              "block", "band", "bandc", "grainy", "jpeg", "webp", "palett", "flat%", "gentl%", "runs", "grad",
              "banded");
  int failed = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    auto source = load(argv[i]);
    auto output = load(argv[i + 1]);
    if (!source || !output || source->width != output->width || source->height != output->height) {
      std::fprintf(stderr, "%s: cannot pair with %s\n", argv[i + 1], argv[i]);
      ++failed;
      continue;
    }
    if (rgb_dir) {
      const std::string stem = std::filesystem::path(argv[i + 1]).stem().string();
      if (!write_over_white(*source, *rgb_dir / (stem + ".source.png")) ||
          !write_over_white(*output, *rgb_dir / (stem + ".output.png"))) {
        std::fprintf(stderr, "%s: cannot write the RGB copies\n", argv[i + 1]);
        ++failed;
      }
    }
    using namespace kelvane::quality;
    const GrainMap map = grain_map(*source);
    const double base = perceptual_score(*source, *output).value();
    const double grain = grain_penalty(map, *output).value();
    const double block = blockiness_score(*source, *output).value();
    const double band = banding_external(*source, *output).value();
    const double continued = banding_continued(*source, *output).value();
    const double jpeg = perceptual_score_with_grain(*source, *output, map).value();
    const double webp = perceptual_score_webp(*source, *output, map).value();
    const double palette = perceptual_score_palette(*source, *output).value();
    const PosterisationStats poster = posterisation_stats(*source, *output);
    const auto stats = block_stats(*source, *output, WHITE_BACKGROUND).value();
    const double pairs = stats ? static_cast<double>(std::max<std::uint64_t>(stats->pairs, 1)) : 1.0;
    std::printf("%-32s %7.2f %7.4f %7.4f %8.5f %7.3f %7.3f %6s %7.4f %7.4f %7.4f %6.1f %6.1f %6llu %6llu %6llu\n",
                std::filesystem::path(argv[i + 1]).filename().c_str(), psnr(*source, *output), base, grain, block, band,
                continued, has_grain(map) ? "yes" : "no", jpeg, webp, palette,
                stats ? 100.0 * static_cast<double>(stats->flat_pairs) / pairs : 0.0,
                stats ? 100.0 * static_cast<double>(stats->gentle_pairs) / pairs : 0.0,
                stats ? static_cast<unsigned long long>(stats->edge_runs) : 0ULL,
                static_cast<unsigned long long>(poster.gradient_tiles),
                static_cast<unsigned long long>(poster.banded_tiles));
  }
  return failed == 0 ? 0 : 1;
}
