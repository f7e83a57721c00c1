// Decode dispatch: any still raster input the engine accepts becomes one 8-bit RGBA picture with
// its ICC profile, PNG colour chunks and EXIF orientation, under the pixel, memory and input limits.
#pragma once

#include <optional>
#include <span>

#include "base/error.h"
#include "base/types.h"

namespace kelvane::decode {

// Sniffs the format and runs its decoder. Animated PNG and WebP are refused (callers handle
// animation on their own paths); SVG never reaches a raster decoder.
Result<DecodedImage> decode(ByteView data, const Limits& limits);

// The branches of decode() for the formats decoded in this module; each expects data of its format.
Result<DecodedImage> decode_png(ByteView data, const Limits& limits);
Result<DecodedImage> decode_jpeg(ByteView data, const Limits& limits);
Result<DecodedImage> decode_heic(ByteView data, const Limits& limits);

// The decode-time limits on header dimensions, before any pixel buffer exists: pixel count first,
// then the working-memory estimate (MEMORY_BYTES_PER_PIXEL per pixel, saturating).
Status check_limits(std::uint32_t width, std::uint32_t height, const Limits& limits);

// The final check of every decoder: the RGBA buffer holds exactly width * height * 4 bytes.
Status check_rgba_length(const RgbaImage& image, InputFormat format);

// Sample conversions. Each ignores a trailing partial unit; the caller's length check catches it.
Bytes gray_to_rgba(ByteView gray);
Bytes gray_alpha_to_rgba(ByteView gray_alpha);
Bytes rgb_to_rgba(ByteView rgb);
// Big-endian 16-bit samples to 8 bits with (v + 128) / 257.
Bytes narrow_16_to_8(ByteView samples);
// In place: each stored channel multiplied by the stored K, alpha 255.
void cmyk_to_rgba(std::span<std::uint8_t> pixels);
// In place: YCbCr to RGB, then inverted and multiplied by the stored K, alpha 255.
void ycck_to_rgba(std::span<std::uint8_t> pixels);

// The orientation 1..8 of the first IFD's Orientation tag (SHORT), with or without the leading
// "Exif\0\0"; none when absent, malformed or out of range.
std::optional<std::uint8_t> read_exif_orientation(ByteView exif);

}  // namespace kelvane::decode
