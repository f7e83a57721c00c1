// DEFLATE benchmark: compresses the raw RGBA pixels of the corpus PNG images with each of our
// presets and with zlib level 9, printing sizes and times side by side.
//
//   kelvane-deflate [corpus folder] [threads]
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "corpus_location.h"
#include "png/deflate.h"
#include "png/png_encoder.h"
#include "read_file.h"

namespace {

using kelvane::Bytes;
using kelvane::bench::read_file;
using Clock = std::chrono::steady_clock;

// Uses libpng's simplified API in two steps: the first call reads the header and fills in the
// size, the second decodes the pixels. Returns false when either step fails, and the caller then
// leaves that picture out of the table.
bool decode_rgba(const Bytes& png, kelvane::RgbaImage& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  out.width = image.width;
  out.height = image.height;
  // PNG_IMAGE_SIZE works from image.format, so the format has to be set before the buffer is
  // sized.
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, so the buffer holds exactly width * height * 4
  // bytes.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  return true;
}

// compressBound gives the worst-case size, so the output buffer cannot be too small. compress2
// then overwrites size with the real length, to which the buffer is cut. A failure gives an empty
// result, which counts as 0 bytes.
Bytes zlib_level9(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK) return {};
  out.resize(size);
  return out;
}

// Serves both as the result for one image and as the running total of a method.
struct Column {
  const char* name;
  std::uint64_t bytes = 0;
  double seconds = 0;
};

// Adds the time and the returned size to col, so repeated calls accumulate.
template <class F>
std::size_t timed(Column& col, F&& run) {
  auto start = Clock::now();
  std::size_t size = run();
  col.seconds += std::chrono::duration<double>(Clock::now() - start).count();
  col.bytes += size;
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path corpus = argc > 1 ? argv[1] : kelvane::test::corpus_dir();
  std::size_t threads = argc > 2 ? std::stoul(argv[2]) : 0;
  std::vector<std::filesystem::path> files;
  for (const char* sub : {"png", "pngsuite", "screenshot"}) {
    if (!std::filesystem::is_directory(corpus / sub)) continue;
    for (const auto& e : std::filesystem::directory_iterator(corpus / sub))
      if (e.path().extension() == ".png") files.push_back(e.path());
  }
  // Directory iteration has no defined order; sorting keeps the rows in the same order from run to
  // run.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no PNG files under %s\n", corpus.c_str());
    return 1;
  }

  using kelvane::deflate::DeflateOptions;
  const std::pair<const char*, DeflateOptions> presets[] = {{"fast", kelvane::deflate::DEFLATE_FAST},
                                                            {"strong", kelvane::deflate::DEFLATE_STRONG},
                                                            {"max_effort", kelvane::deflate::DEFLATE_MAX_EFFORT}};
  // The order matters: index 0 is raw, 1 to 3 follow presets, 4 is zlib and 5 the PNG encoder.
  std::vector<Column> totals = {{"raw"}, {"fast"}, {"strong"}, {"max_effort"}, {"zlib-9"}, {"png fast"}};
  std::printf("%-42s %10s | %18s | %18s | %18s | %18s | %18s\n", "image (raw RGBA)", "raw", "fast", "strong",
              "max_effort", "zlib -9", "png fast");
  for (const auto& path : files) {
    kelvane::RgbaImage img;
    if (!decode_rgba(read_file(path), img)) continue;
    const Bytes& raw = img.rgba;
    totals[0].bytes += raw.size();
    std::printf("%-42s %10zu", (path.parent_path().filename() / path.filename()).c_str(), raw.size());
    for (std::size_t i = 0; i < 3; ++i) {
      // A fresh column for each image keeps the printed time its own; the sums go to totals.
      Column one{presets[i].first};
      std::size_t size =
          timed(one, [&] { return kelvane::deflate::compress_zlib(raw, presets[i].second, threads).size(); });
      totals[i + 1].bytes += one.bytes;
      totals[i + 1].seconds += one.seconds;
      std::printf(" | %9zu %7.1fms", size, one.seconds * 1000);
    }
    Column z{"zlib-9"};
    std::size_t zsize = timed(z, [&] { return zlib_level9(raw).size(); });
    totals[4].bytes += z.bytes;
    totals[4].seconds += z.seconds;
    std::printf(" | %9zu %7.1fms", zsize, z.seconds * 1000);
    Column png{"png fast"};
    // Times the whole PNG encoding, not just the compression of raw pixels as in the columns
    // before it. A failed encoding counts as 0 bytes.
    std::size_t psize = timed(png, [&] {
      auto out = kelvane::png_encoder::encode_rgba(img, {}, std::nullopt, kelvane::deflate::DEFLATE_FAST);
      return out ? out->size() : 0;
    });
    totals[5].bytes += png.bytes;
    totals[5].seconds += png.seconds;
    std::printf(" | %9zu %7.1fms\n", psize, png.seconds * 1000);
  }
  std::printf("\ntotals over %zu images:\n", files.size());
  for (const auto& c : totals) {
    double ratio = totals[0].bytes ? 100.0 * static_cast<double>(c.bytes) / static_cast<double>(totals[0].bytes) : 0;
    // Speed is measured on the input: 4,000,000 raw bytes packed into 1,000,000 in 0.5 s give
    // 25.00% and 8.0 MB/s. The raw column is never timed, so it shows 0.
    double mbps = c.seconds > 0 ? static_cast<double>(totals[0].bytes) / 1e6 / c.seconds : 0;
    std::printf("  %-11s %11llu bytes  %6.2f%% of raw  %9.1f ms  %7.1f MB/s\n", c.name,
                static_cast<unsigned long long>(c.bytes), ratio, c.seconds * 1000, mbps);
  }
  return 0;
}
