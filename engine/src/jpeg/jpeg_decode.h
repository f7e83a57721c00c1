// The JPEG reader over libjpeg-turbo: 8-bit RGBA with the ICC profile and the EXIF orientation,
// under the pixel and memory limits. CMYK and YCCK come out as RGB without their profile.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/types.h"

namespace kelvane::jpeg_decode {

// With more than one thread, decodes in bands as decode_into does.
Result<DecodedImage> decode(ByteView data, const Limits& limits, std::size_t threads = 1);

// The same decode into `picture`, reusing its pixel buffer: a buffer that already holds a picture of
// this size is overwritten row by row without being cleared first. Every other field is replaced.
// On failure the picture's contents are unspecified. With more than one thread, a large enough file
// is decoded in bands side by side, and the pixels, damage note and error are those of the
// whole-file decode whatever the band count:
// - a baseline file that restarts at whole MCU rows (as the encoder writes files that are only
//   decoded) in bands of restart intervals, each band with the intervals next to it so that its
//   edge rows are upsampled from the same chroma rows;
// - any other file of one interleaved Huffman scan in bands of rows, each with a decoder of its own
//   that entropy-decodes the rows above its band without transforming them, and decodes a margin of
//   rows just above it in full for the chroma rows its first rows are upsampled from.
// Progressive, multi-scan, arithmetic-coded, CMYK and YCCK files are always decoded whole.
Status decode_into(ByteView data, const Limits& limits, DecodedImage& picture, std::size_t threads = 1);

// The number of bands decode_into decodes this file in on `threads` threads (1: the whole file at once).
std::size_t band_count(ByteView data, std::size_t threads);

// In place: each stored channel multiplied by the stored K, alpha 255.
void cmyk_to_rgba(std::span<std::uint8_t> pixels);
// In place: YCbCr to RGB, then inverted and multiplied by the stored K, alpha 255.
void ycck_to_rgba(std::span<std::uint8_t> pixels);

}  // namespace kelvane::jpeg_decode
