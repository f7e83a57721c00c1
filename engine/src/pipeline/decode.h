// Decode dispatch: any still raster input the engine accepts becomes one 8-bit RGBA picture with
// its ICC profile, PNG colour chunks and EXIF orientation, under the pixel, memory and input limits.
#pragma once

#include "base/error.h"
#include "base/types.h"

namespace kelvane::decode {

// Sniffs the format and runs its decoder. Animated PNG and WebP are refused (callers handle
// animation on their own paths); SVG never reaches a raster decoder. `threads` is the JPEG decoder's
// (it decodes large files in bands side by side, to the same pixels).
Result<DecodedImage> decode(ByteView data, const Limits& limits, std::size_t threads = 1);

}  // namespace kelvane::decode
