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
// On failure the picture's contents are unspecified.
Status decode_into(ByteView data, const Limits& limits, DecodedImage& picture);

// In place: each stored channel multiplied by the stored K, alpha 255.
void cmyk_to_rgba(std::span<std::uint8_t> pixels);
// In place: YCbCr to RGB, then inverted and multiplied by the stored K, alpha 255.
void ycck_to_rgba(std::span<std::uint8_t> pixels);

}  // namespace kelvane::jpeg_decode
