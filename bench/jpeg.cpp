// kelvane-jpeg: the engine's own JPEG writer against libjpeg-turbo's `cjpeg -optimize` on the corpus
// photos, at qualities 50, 75 and 90. Prints bytes, milliseconds and RGB PSNR (both outputs decoded
// by libjpeg) per photo and quality. Photos are decoded with libjpeg to RGBA first.
//
// usage: kelvane-jpeg [--threads N] [PHOTO_DIR]   (default: the corpus photos)
#include <cstddef>
#include <cstdio>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "corpus_location.h"
#include "jpeg/jpeg_encoder.h"
#include "libjpeg_reader.h"

// Decodes each photo once to RGB and uses those pixels three ways: as RGBA for our encoder, as a
// PPM for cjpeg and as the reference for PSNR, so the encoders start from the same picture. At
// each quality it times a baseline encode, a progressive encode and a cjpeg process, then prints
// one row. The closing ratio sums the progressive sizes against the cjpeg sizes. Intermediate
// files live in a temporary folder that is removed at the end.
extern char** environ;

namespace fs = std::filesystem;
using kelvane::Bytes;
using kelvane::DecodedImage;
namespace je = kelvane::jpeg_encoder;

namespace {

using kelvane::test::LibjpegImage;

// libjpeg decode to RGB (3 bytes per pixel); nullopt when libjpeg reports an error.
std::optional<LibjpegImage> decode_rgb(const Bytes& data) {
  return kelvane::test::libjpeg_read(data, kelvane::test::LibjpegColour::Rgb);
}

DecodedImage rgb_to_rgba(const LibjpegImage& rgb) {
  DecodedImage out;
  out.width = rgb.width;
  out.height = rgb.height;
  // pixel_count() follows from the dimensions, so width and height must be set before this.
  out.rgba.resize(out.pixel_count() * 4);
  for (std::size_t i = 0; i < out.pixel_count(); ++i) {
    // Source pixels are 3 bytes apart and targets 4: pixel 2 is copied from offset 6 to offset 8,
    // with its opaque alpha at 11.
    std::memcpy(&out.rgba[i * 4], &rgb.pixels[i * 3], 3);
    out.rgba[i * 4 + 3] = 255;
  }
  return out;
}

double psnr(const LibjpegImage& a_rgb, const Bytes& jpeg) {
  const auto b = decode_rgb(jpeg);
  // 0.0 marks an output that libjpeg cannot decode or whose sample count differs from the
  // reference.
  if (!b || b->pixels.size() != a_rgb.pixels.size()) return 0.0;
  double se = 0;
  for (std::size_t i = 0; i < a_rgb.pixels.size(); ++i) {
    const double d = double(a_rgb.pixels[i]) - double(b->pixels[i]);
    se += d * d;
  }
  const double mse = se / double(a_rgb.pixels.size());
  // Identical pictures would divide by zero, so they get a fixed 99. An error of 1 in every sample
  // gives a mean of 1 and about 48.13 dB.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

Bytes read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Runs cjpeg with an argument list (no shell); false when it cannot start or fails.
bool run_cjpeg(int quality, const fs::path& ppm, const fs::path& out) {
  // These strings must outlive the spawn, because argv holds pointers into them.
  const std::string q = std::to_string(quality), o = out.string(), in = ppm.string();
  std::vector<char*> argv = {const_cast<char*>("cjpeg"),    const_cast<char*>("-optimize"),
                             const_cast<char*>("-quality"), const_cast<char*>(q.c_str()),
                             const_cast<char*>("-outfile"), const_cast<char*>(o.c_str()),
                             const_cast<char*>(in.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "cjpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t threads = 0;
  fs::path dir = kelvane::test::corpus_dir() / "photo";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The bound check keeps argv[++i] inside the argument list. A value that is not a number
    // parses as 0, the same as the default.
    if (arg == "--threads" && i + 1 < argc) {
      threads = static_cast<std::size_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      dir = arg;
    }
  }
  std::vector<fs::path> photos;
  std::error_code ec;
  // With an error code, a missing folder gives an empty range instead of an exception and ends in
  // the message below.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.is_regular_file()) photos.push_back(e.path());
  }
  std::sort(photos.begin(), photos.end());
  if (photos.empty()) {
    std::fprintf(stderr, "no photos in %s\n", dir.c_str());
    return 1;
  }
  // The process id keeps the files of simultaneous runs apart.
  const fs::path tmp = fs::temp_directory_path() / ("kelvane-jpeg-bench-" + std::to_string(::getpid()));
  fs::create_directories(tmp);

  std::printf("%-16s %3s | %10s %8s %6s | %10s %8s %6s | %10s %8s %6s | %7s\n", "photo", "q", "base B", "ms", "PSNR",
              "prog B", "ms", "PSNR", "cjpeg B", "ms", "PSNR", "prog/cj");
  double total_ours = 0, total_cjpeg = 0;
  for (const fs::path& photo : photos) {
    const auto rgb = decode_rgb(read_all(photo));
    if (!rgb) {
      std::printf("%-16s libjpeg cannot decode it\n", photo.filename().c_str());
      continue;
    }
    const DecodedImage rgba = rgb_to_rgba(*rgb);
    const fs::path ppm = tmp / "in.ppm";
    {
      // The enclosing block closes the stream, so the whole PPM is written out before cjpeg opens
      // it.
      std::ofstream out(ppm, std::ios::binary);
      // Binary PPM header: the size, the maximum sample value and a single newline, after which
      // the raw RGB bytes start at once.
      out << "P6\n" << rgb->width << " " << rgb->height << "\n255\n";
      out.write(reinterpret_cast<const char*>(rgb->pixels.data()), static_cast<std::streamsize>(rgb->pixels.size()));
    }
    for (int q : {50, 75, 90}) {
      // The output path's usual switches: 4:2:0 (as cjpeg), tuned chroma, texture-preserving trellis.
      je::JpegEncodeSettings s;
      s.subsample_chroma = 1;
      s.optimize_huffman = 1;
      s.smooth_tables = 1;
      s.trellis = 1;
      s.preserve_texture = 1;
      s.quality = static_cast<std::uint8_t>(q);
      auto t0 = std::chrono::steady_clock::now();
      auto base = je::encode(rgba, std::nullopt, s, threads);
      const double base_ms = ms_since(t0);
      // The other settings stay as they were, so the two encodes differ only in this switch.
      s.progressive = 1;
      t0 = std::chrono::steady_clock::now();
      auto prog = je::encode(rgba, std::nullopt, s, threads);
      const double prog_ms = ms_since(t0);
      // If either encode fails, the quality is skipped before cjpeg runs, so it adds nothing to
      // either total.
      if (!base || !prog) {
        std::printf("%-16s %3d encode failed: %s\n", photo.filename().c_str(), q,
                    (!base ? base.error() : prog.error()).describe().c_str());
        continue;
      }
      const fs::path out = tmp / "cjpeg.jpg";
      t0 = std::chrono::steady_clock::now();
      const bool ok = run_cjpeg(q, ppm, out);
      const double cj_ms = ms_since(t0);
      // The output path is reused for each quality, so it is read only after a successful run;
      // otherwise an earlier result could be taken for this one.
      const Bytes cj = ok ? read_all(out) : Bytes{};
      // PSNR is worked out here, after the timings are taken, so decoding does not count in them.
      // The last column is below 1 when our progressive file is the smaller: 90,000 against
      // 100,000 bytes prints 0.900.
      std::printf("%-16s %3d | %10zu %8.1f %6.2f | %10zu %8.1f %6.2f | %10zu %8.1f %6.2f | %7.3f\n",
                  photo.filename().c_str(), q, base->size(), base_ms, psnr(*rgb, *base), prog->size(), prog_ms,
                  psnr(*rgb, *prog), cj.size(), cj_ms, ok ? psnr(*rgb, cj) : 0.0,
                  cj.empty() ? 0.0 : double(prog->size()) / double(cj.size()));
      // Makes rows appear as they finish even when the output goes to a pipe or file.
      std::fflush(stdout);
      total_ours += double(prog->size());
      total_cjpeg += double(cj.size());
    }
  }
  // A ratio of sums, so large photos weigh more: 90/100 and 500/1000 give 590/1100 = 0.536, not
  // the mean of 0.700.
  std::printf("total progressive bytes / cjpeg -optimize bytes: %.3f\n",
              total_cjpeg > 0 ? total_ours / total_cjpeg : 0.0);
  std::printf("(cjpeg time includes process start and reading the PPM; ours is in-process)\n");
  // The error-code form keeps a failed cleanup from throwing after the results are printed.
  fs::remove_all(tmp, ec);
  return 0;
}
