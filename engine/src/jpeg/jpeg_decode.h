// The JPEG reader over libjpeg-turbo: 8-bit RGBA with the ICC profile and the EXIF orientation,
// under the pixel and memory limits. CMYK and YCCK come out as RGB without their profile.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/types.h"

namespace kelvane::jpeg_decode {

Result<DecodedImage> decode(ByteView data, const Limits& limits);

// The same decode into `picture`, reusing its pixel buffer: a buffer that already holds a picture of
// this size is overwritten row by row without being cleared first. Every other field is replaced.
// On failure the picture's contents are unspecified. With more than one thread, a baseline file that
// restarts at whole MCU rows (as the encoder writes files that are only decoded) is decoded in bands
// of restart intervals side by side, each band with the intervals next to it so that its edge rows
// are upsampled from the same chroma rows: the pixels are those of the whole-file decode.
Status decode_into(ByteView data, const Limits& limits, DecodedImage& picture, std::size_t threads = 1);

// The number of bands decode_into decodes this file in on `threads` threads (1: the whole file at once).
std::size_t band_count(ByteView data, std::size_t threads);

// In place: each stored channel multiplied by the stored K, alpha 255.
void cmyk_to_rgba(std::span<std::uint8_t> pixels);
// In place: YCbCr to RGB, then inverted and multiplied by the stored K, alpha 255.
void ycck_to_rgba(std::span<std::uint8_t> pixels);

}  // namespace kelvane::jpeg_decode
