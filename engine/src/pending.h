// Entry points of engine modules that are not built yet. Each answers Unsupported (never any
// output) until its module lands; then its declaration moves to the module's own header.
#pragma once

#include <optional>

#include "error.h"
#include "types.h"

namespace kelvane {

namespace pipeline {
Result<PathOutput> compress_webp(ByteView input, const DecodedImage& image, const CompressOptions& options);
Result<PathOutput> compress_animated(ByteView input, const CompressOptions& options);
// GIF sources kept as GIF (decode all frames, then optimise) and GIF sources converted to WebP.
Result<PathOutput> compress_gif_keep(ByteView input, const CompressOptions& options);
Result<PathOutput> compress_gif_to_webp(ByteView input, const CompressOptions& options);
}  // namespace pipeline

namespace gif_encoder {
Result<PathOutput> encode_rgba_frames(std::uint32_t width, std::uint32_t height, ByteView frames,
                                      std::span<const std::uint16_t> delays, std::optional<std::uint16_t> loop_count,
                                      const CompressOptions& options);
}

}  // namespace kelvane
