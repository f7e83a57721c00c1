// The PNG reader over libpng: 8-bit RGBA with the ICC profile and the colour chunks as stored,
// under the pixel and memory limits. Animated PNG is refused. The common 8-bit files decode on up to
// `threads` threads, to the same pixels, errors and notes as on one.
#pragma once

#include <cstddef>

#include "base/error.h"
#include "base/types.h"

namespace kelvane::png_decode {

Result<DecodedImage> decode(ByteView data, const Limits& limits, std::size_t threads = 1);

// The same decode with the image data of every file read by libpng row by row: the reference the
// faster route for common files is held to.
Result<DecodedImage> decode_with_libpng(ByteView data, const Limits& limits);

}  // namespace kelvane::png_decode
