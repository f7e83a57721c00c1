// Smart's PNG outputs against an independent witness: every PNG given goes through Smart mode (the
// flat interface), and the output's butteraugli distance from the source is printed beside the
// score the engine gave it. Both pictures are composited over white and written as RGB PNG files
// for butteraugli, which compares three channels.
//
//   kelvane-png_score [--mode smart|hifi|extreme | --quality N] FILE_OR_FOLDER...
//
// The last column is the engine's measure of damage to a few blocks (quality::local_damage), which the
// palette score charges above its allowance.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kelvane_engine.h"
#include "libpng_reader.h"
#include "png/png_encoder.h"
#include "quality/quality.h"
#include "read_file.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvane;

RgbaImage over_white(RgbaImage image) {
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    const int a = image.rgba[i + 3];
    for (int c = 0; c < 3; ++c)
      image.rgba[i + c] = static_cast<std::uint8_t>((image.rgba[i + c] * a + 255 * (255 - a) + 127) / 255);
    image.rgba[i + 3] = 255;
  }
  return image;
}

bool write_rgb(const RgbaImage& image, const fs::path& path) {
  auto png = png_encoder::encode_rgb_opaque(image, {}, std::nullopt, deflate::DEFLATE_FAST);
  if (!png) return false;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  return static_cast<bool>(out);
}

// The distance butteraugli prints for two files, or -1 when it fails.
double butteraugli(const fs::path& a, const fs::path& b) {
  const std::string command = "butteraugli '" + a.string() + "' '" + b.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char line[256] = "";
  double distance = -1;
  while (std::fgets(line, sizeof line, pipe)) distance = std::atof(line);
  return pclose(pipe) == 0 ? distance : -1;
}

}  // namespace

int main(int argc, char** argv) {
  kelvane_options options{};
  options.mode = KELVANE_MODE_SMART;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mode") == 0 && i + 1 < argc) {
      const std::string m = argv[++i];
      options.mode = m == "hifi"      ? KELVANE_MODE_HIGH_FIDELITY
                     : m == "extreme" ? KELVANE_MODE_EXTREME
                                      : KELVANE_MODE_SMART;
    } else if (std::strcmp(argv[i], "--quality") == 0 && i + 1 < argc) {
      options.mode = KELVANE_MODE_CUSTOM;
      options.quality = static_cast<std::uint8_t>(std::atoi(argv[++i]));
    } else {
      bench::collect_pngs(argv[i], files);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: kelvane-png_score [--mode smart|hifi|extreme | --quality N] FILE_OR_FOLDER...\n");
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / ("kelvane-png-score-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::printf("%-36s %9s %9s %4s %8s %11s %8s\n", "file", "source", "output", "q", "score", "butteraugli", "damage");
  for (const fs::path& path : files) {
    const Bytes source = bench::read_file(path);
    kelvane_result r;
    if (kelvane_compress(source.data(), source.size(), &options, &r) != KELVANE_OK) {
      std::printf("%-36s failed\n", path.filename().c_str());
      continue;
    }
    const Bytes output(r.data, r.data + r.len);
    char q[8] = "-", score[16] = "-";
    if (r.has_quality) std::snprintf(q, sizeof q, "%u", r.quality);
    if (r.perceptual_score >= 0) std::snprintf(score, sizeof score, "%.4f", r.perceptual_score);
    kelvane_buffer_free(&r);
    const auto a = test::libpng_read(source);
    const auto b = test::libpng_read(output);
    double distance = -1;
    const double damage = a && b ? quality::local_damage(*a, *b) : -1;
    if (a && b && write_rgb(over_white(*a), dir / "a.png") && write_rgb(over_white(*b), dir / "b.png"))
      distance = butteraugli(dir / "a.png", dir / "b.png");
    std::printf("%-36s %9zu %9zu %4s %8s %11.4f %8.4f\n", path.filename().c_str(), source.size(), output.size(), q,
                score, distance, damage);
    std::fflush(stdout);
  }
  fs::remove_all(dir);
  return 0;
}
