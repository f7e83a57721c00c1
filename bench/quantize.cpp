// Palette benchmark: quantises and dithers every PNG of a folder to 256 colours, both dithering
// entries, and prints time and PSNR beside `pngquant --speed 1` at the same palette size. The
// engine's times leave out PNG writing; pngquant's are wall-clock times of the whole program.
//
//   kelvane-quantize [folder]   (default: the corpus PNGs)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/types.h"
#include "corpus_location.h"
#include "libpng_reader.h"
#include "quality/dither.h"
#include "quality/histogram.h"
#include "quality/quantize.h"

// Finds the PNGs under a folder, decodes each one and times three steps on it: building a
// 256-colour palette, dithering by rows, and structure-adaptive dithering. The palette made in the
// first timed step feeds both dithers, so that step has to run first. Each dither works on its own
// copy of the decoded picture, and PSNR compares those copies with the untouched original. When
// pngquant can be started, it runs as a child process that writes one shared temporary file, which
// is read back and scored in the same way.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kelvane;

std::optional<RgbaImage> read_png(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return test::libpng_read(bytes);
}

// PSNR over premultiplied colour and alpha, so that the invisible colour of transparent pixels
// (which palettes rightly drop) does not count.
double psnr(const RgbaImage& a, const RgbaImage& b) {
  // Pictures of different size, or empty ones, score 0 rather than being compared, which also
  // keeps the division by the size below from seeing zero.
  if (a.rgba.size() != b.rgba.size() || a.rgba.empty()) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i + 3 < a.rgba.size(); i += 4) {
    // Scaling colour by its own picture's alpha makes a fully transparent pixel contribute 0 for
    // colour whatever its RGB holds; its alpha is compared separately below.
    const double aa = a.rgba[i + 3] / 255.0, ba = b.rgba[i + 3] / 255.0;
    for (int k = 0; k < 3; ++k) {
      double d = a.rgba[i + k] * aa - b.rgba[i + k] * ba;
      sum += d * d;
    }
    double d = static_cast<double>(a.rgba[i + 3]) - static_cast<double>(b.rgba[i + 3]);
    sum += d * d;
  }
  double mse = sum / static_cast<double>(a.rgba.size());
  // Identical pictures have no finite PSNR, so 99 stands in. Otherwise, a single opaque pixel with
  // one colour channel off by 2 gives a sum of 4, a mean of 4 / 4 = 1 and about 48.13 dB.
  return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Keeps the fastest of `runs` calls, since interference from the machine only adds time. The work
// is repeated in full, so it must restore its own input each time; what it leaves behind comes
// from the last call, not the fastest.
double millis_of(const std::function<void()>& work, int runs) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

// The palette path's histogram: a sample of 1,048,576 pixels of larger images, 262,144 when that
// still holds more than 262,144 colours.
histogram::Histogram palette_histogram(const RgbaImage& img) {
  auto h = histogram::Histogram::from_image_sampled(img, 1'048'576);
  if (h.size() > 262'144) h = histogram::Histogram::from_image_sampled(img, 262'144);
  return h;
}

// Runs a program from an argument list and waits; true when it exited with status 0.
bool run(const std::vector<std::string>& argv) {
  // The pointers borrow the strings of `argv`, which outlive the spawn. The list has to end in a
  // null pointer, and `argv` needs at least the program name.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  // posix_spawnp searches PATH and returns an error number instead of setting errno, so anything
  // but 0 means no child to wait for. No shell is involved, so spaces or quotes in a path need no
  // escaping.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A child killed by a signal has no exit status, so WIFEXITED is tested before the status is
  // read.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path folder;
  if (argc > 1)
    folder = argv[1];
  else
    folder = kelvane::test::corpus_dir() / "png";
  std::vector<fs::path> files;
  std::error_code ec;
  // With `ec`, a folder that cannot be opened yields an empty walk instead of an exception and
  // ends in the "no PNG files" message. The extension match is case-sensitive: .PNG is passed
  // over.
  for (const auto& e : fs::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file() && e.path().extension() == ".png") files.push_back(e.path());
  // Directory order is unspecified; sorting keeps the rows of two runs comparable.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no PNG files under %s\n", folder.c_str());
    return 1;
  }
  const bool have_pngquant = run({"pngquant", "--version"});
  // The process id keeps simultaneous runs from writing over each other's file.
  const fs::path tmp = fs::temp_directory_path() / ("kelvane-quantize-" + std::to_string(getpid()) + ".png");

  std::printf("%-40s %11s %8s | %8s %8s %6s %8s %6s | %8s %6s\n", "file", "size", "colours", "quant ms", "rows ms",
              "PSNR", "adapt ms", "PSNR", "pngq ms", "PSNR");
  double total_q = 0, total_rows = 0, total_adapt = 0, total_pq = 0;
  for (const auto& path : files) {
    auto img = read_png(path);
    if (!img) {
      std::printf("%-40s undecodable\n", path.filename().c_str());
      continue;
    }
    std::optional<quantize::Palette> palette;
    std::size_t colours = 0;
    // The time covers the histogram as well as the palette search.
    const double q_ms = millis_of(
        [&] {
          auto h = palette_histogram(*img);
          colours = h.size();
          palette = quantize::quantize(h, {0.0001f, 256, 16});
        },
        2);
    RgbaImage rows = *img;
    const double rows_ms = millis_of(
        [&] {
          // Restored before each run so that the second does not dither an already dithered
          // picture. The copy is part of the measured time, here and in the adaptive step.
          rows = *img;
          dither::dither_rows(rows, *palette, {1.0f, 0.015f, 0.03f, true}, std::nullopt, std::nullopt);
        },
        2);
    RgbaImage adaptive = *img;
    const double adapt_ms = millis_of(
        [&] {
          adaptive = *img;
          dither::dither_to_indices_structure_adaptive(adaptive, *palette, {1.0f, 0.0f, 0.0f, true});
        },
        2);
    double pq_ms = 0, pq_psnr = 0;
    if (have_pngquant) {
      bool ok = false;
      pq_ms = millis_of(
          [&] {
            // --force is needed because each picture reuses the same output path, and -- keeps a
            // path that starts with a dash from being read as an option.
            ok = run({"pngquant", "--speed", "1", "--force", "--output", tmp.string(), "256", "--", path.string()});
          },
          1);
      auto out = ok ? read_png(tmp) : std::nullopt;
      pq_psnr = out ? psnr(*img, *out) : 0.0;
    }
    std::string size = std::to_string(img->width) + "x" + std::to_string(img->height);
    std::printf("%-40s %11s %8zu | %8.1f %8.1f %6.2f %8.1f %6.2f | %8.1f %6.2f\n", path.filename().c_str(),
                size.c_str(), colours, q_ms, rows_ms, psnr(*img, rows), adapt_ms, psnr(*img, adaptive), pq_ms, pq_psnr);
    total_q += q_ms;
    total_rows += rows_ms;
    total_adapt += adapt_ms;
    total_pq += pq_ms;
  }
  std::printf("%-40s %11s %8s | %8.1f %8.1f %6s %8.1f %6s | %8.1f\n", "total", "", "", total_q, total_rows, "",
              total_adapt, "", total_pq);
  if (!have_pngquant) std::printf("pngquant not found: its columns are empty\n");
  fs::remove(tmp, ec);
  return 0;
}
