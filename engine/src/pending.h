// Entry points of engine modules that are not built yet. Each answers Unsupported (never any
// output) until its module lands; then its declaration moves to the module's own header.
#pragma once

#include <chrono>
#include <optional>

#include "error.h"
#include "types.h"

namespace kelvane {

namespace decode {
Result<DecodedImage> decode(ByteView data, const Limits& limits);
}

namespace avif_decode {
struct NclxCodes {
  std::uint32_t colour_primaries = 2;
  std::uint32_t transfer_characteristics = 2;
  std::uint32_t matrix_coefficients = 2;
  bool full_range = false;
};
struct AvifSourceInfo {
  std::optional<Bytes> icc_profile;
  std::optional<NclxCodes> nclx;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bit_depth = 8;
};
Result<AvifSourceInfo> source_info(ByteView data, const Limits& limits);
}  // namespace avif_decode

namespace tiff_decode {
struct TiffSourceInfo {
  std::optional<Bytes> icc_profile;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t orientation = 1;
  bool more_images = false;
  std::uint8_t bit_depth = 8;
};
Result<TiffSourceInfo> source_info(ByteView data, const Limits& limits);
}  // namespace tiff_decode

namespace svg {
struct OptimizeResult {
  Bytes data;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
};
Result<OptimizeResult> optimize(ByteView input, const Limits& limits, std::chrono::steady_clock::time_point deadline);
}  // namespace svg

namespace pipeline {
Result<PathOutput> compress_png(ByteView input, const DecodedImage& image, const CompressOptions& options);
Result<PathOutput> compress_jpeg(ByteView input, const DecodedImage& image, const CompressOptions& options);
Result<PathOutput> compress_webp(ByteView input, const DecodedImage& image, const CompressOptions& options);
Result<PathOutput> compress_avif(ByteView input, const DecodedImage& image, const CompressOptions& options);
Result<PathOutput> compress_smart(ByteView input, const DecodedImage& image, const CompressOptions& options);
Result<PathOutput> compress_tiff(ByteView input, const DecodedImage& image, const CompressOptions& options);
Result<PathOutput> compress_animated(ByteView input, const CompressOptions& options);
// GIF sources converted to WebP.
Result<PathOutput> compress_gif_to_webp(ByteView input, const CompressOptions& options);
}  // namespace pipeline

namespace raw_encode {
Result<PathOutput> encode_raw_rgba(ByteView rgba, std::uint32_t width, std::uint32_t height, std::uint64_t stride,
                                   const CompressOptions& options);
}

}  // namespace kelvane
