// The engine's own TIFF writer: a lossless little-endian baseline file with one Deflate strip,
// written as RGB when every pixel is opaque, with horizontal differencing when it pays off.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "base/types.h"

namespace kelvane::tiff_encode {

// From this many pixels the strip is compressed in independent slices on up to `threads` threads
// (compress_zlib_in_slices): one thread's pass over such a picture takes too long.
inline constexpr std::uint64_t SLICED_STRIP_PIXELS = 16'777'216;

// The complete TIFF file, or a message text that the TIFF output path reports as an Encode error.
// An empty ICC profile counts as none. The bytes do not depend on `threads`.
std::expected<Bytes, std::string> encode_with_icc(const RgbaImage& image, ByteView icc_profile = {},
                                                  std::size_t threads = 1);

// TIFF Predictor 2 on 8-bit chunky samples, in place: every sample becomes the difference to the same
// channel of the pixel on its left; the first pixel of each row is kept.
std::expected<void, std::string> horizontal_predictor(std::span<std::uint8_t> samples, std::uint32_t width,
                                                      std::uint32_t height, std::uint32_t spp);

}  // namespace kelvane::tiff_encode
