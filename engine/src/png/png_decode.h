// The PNG reader over libpng: 8-bit RGBA with the ICC profile and the colour chunks as stored,
// under the pixel and memory limits. Animated PNG is refused.
#pragma once

#include "base/error.h"
#include "base/types.h"

namespace kelvane::png_decode {

Result<DecodedImage> decode(ByteView data, const Limits& limits);

}  // namespace kelvane::png_decode
