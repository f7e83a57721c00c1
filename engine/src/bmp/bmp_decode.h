// The engine's own reader of Windows bitmap files.
#pragma once

#include "base/error.h"
#include "base/types.h"

namespace kelvane::bmp_decode {

// Decodes a BMP file (core or information header; 1-32 bits per pixel, colour masks, RLE8/RLE4,
// bottom-up or top-down) to 8-bit RGBA. Alpha comes from an alpha mask where the header gives one,
// and in uncompressed 32-bit pixels from the fourth byte when that byte is not the same everywhere.
// The pixel and memory limits are checked on the header before any pixel memory exists, and every
// read is bounds-checked against the data.
Result<DecodedImage> decode(ByteView data, const Limits& limits);

}  // namespace kelvane::bmp_decode
