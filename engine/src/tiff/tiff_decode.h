// TIFF input: the header facts the pipeline's format rules need, and decoding of the first image
// into 8-bit RGBA. libtiff does the file format work; this module decides what the engine accepts.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "base/types.h"

namespace kelvane::tiff_decode {

struct TiffSourceInfo {
  std::optional<Bytes> icc_profile;
  // The file embeds a profile that failed the checks and was dropped (icc_profile is then none).
  bool profile_dropped = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The Orientation tag as stored when it fits 16 bits (even values outside 1..8), else 1.
  std::uint16_t orientation = 1;
  // The first image directory links to a further one.
  bool more_images = false;
  // Bits per sample of the first image.
  std::uint8_t bit_depth = 0;
};

// Opens the file, checks the pixel and memory limits and reports the first image's facts without
// reading pixel data. Palette images are refused here already.
Result<TiffSourceInfo> source_info(ByteView data, const Limits& limits);

// Decodes the first image of the file. Gray, gray+alpha, RGB, RGBA and CMYK with 8-bit or 16-bit
// samples are accepted; every other colour or sample type is refused as Unsupported.
Result<DecodedImage> decode(ByteView data, const Limits& limits);

}  // namespace kelvane::tiff_decode
