// The decode-time checks every reader of outside images shares: the pixel and working-memory limits
// on header dimensions, before any pixel buffer exists, and the final length check of its output.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/types.h"

namespace kelvane {

// Pixel count first, then the working-memory estimate (MEMORY_BYTES_PER_PIXEL per pixel, saturating).
Status check_limits(std::uint32_t width, std::uint32_t height, const Limits& limits);

// The RGBA buffer holds exactly width * height * 4 bytes; a Decode error naming `format` otherwise.
Status check_rgba_length(const RgbaImage& image, InputFormat format);

}  // namespace kelvane
