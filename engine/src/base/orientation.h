// EXIF orientation: reading the tag from an EXIF block, and turning decoded pixels upright by it.
#pragma once

#include <cstdint>
#include <optional>

#include "base/types.h"

namespace kelvane {

// The orientation 1..8 of the first IFD's Orientation tag (SHORT), with or without the leading
// "Exif\0\0"; none when absent, malformed or out of range.
std::optional<std::uint8_t> read_exif_orientation(ByteView exif);

// Applies an EXIF orientation (2-8) to the pixels; other values leave the image unchanged. A large
// picture is turned in bands of rows on up to `threads` threads, to the same pixels.
DecodedImage apply_orientation(DecodedImage image, std::uint8_t orientation, std::size_t threads = 1);

}  // namespace kelvane
