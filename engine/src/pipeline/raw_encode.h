// Compression of pixels the caller already holds: the rows are packed, wrapped losslessly as a PNG
// and handed to the ordinary pipeline, which treats that PNG as the input.
#pragma once

#include "base/error.h"
#include "base/types.h"

namespace kelvane::raw_encode {

// `rgba` holds `height` rows of `width` RGBA pixels, `stride` bytes apart (the last row needs only
// width * 4 bytes). Only PNG and JPEG output are offered.
Result<PathOutput> encode_raw_rgba(ByteView rgba, std::uint32_t width, std::uint32_t height, std::uint64_t stride,
                                   const CompressOptions& options);

// The error for a packed buffer that does not hold width * height * 4 bytes.
EngineError size_mismatch_error();

}  // namespace kelvane::raw_encode
