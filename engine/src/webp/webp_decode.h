// The WebP reader over libwebp: still images to 8-bit RGBA under the pixel and memory limits, and
// the payload of a chunk of the container.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/types.h"

namespace kelvane::webp_decode {

// A still WebP file with its ICC profile and EXIF orientation; an animated one is refused
// (AnimatedInput), the limits are Limit errors.
Result<DecodedImage> decode(ByteView data, const Limits& limits);

// A still WebP as 8-bit RGBA under the pixel and memory limits (checked on the header); every
// failure, the limits included, is a Decode error naming WebP.
Result<DecodedImage> decode_rgba(ByteView data, const Limits& limits);
// The same straight into `out`: its buffer is kept when it is large enough, so a search that decodes
// candidate after candidate of one size into one picture allocates it once. On failure `out` is left
// empty (0 x 0), with nothing of the picture it held before.
Status decode_rgba_into(ByteView data, const Limits& limits, RgbaImage& out);

// The payload of the chunk with the four-character id, when present and non-empty, read from the
// RIFF chunk alone; a container libwebp's mux refuses (damaged, or holding a chunk twice) has none.
std::optional<Bytes> get_chunk(ByteView data, std::string_view fourcc);

}  // namespace kelvane::webp_decode
