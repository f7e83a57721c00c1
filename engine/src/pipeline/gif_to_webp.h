// GIF input with WebP output: a one-frame GIF becomes a still WebP, an animation an animated WebP
// with the GIF's timing and loop setting.
#pragma once

#include "base/error.h"
#include "base/types.h"
#include "gif/gif_types.h"

namespace kelvane::gif_to_webp {

// Encodes the decoded GIF (consumed) at the quality the mode asks for and builds the path result
// itself; `input_size` is the GIF file's length. Encoder failures are Encode errors.
Result<PathOutput> compress(std::uint64_t input_size, GifAnimation gif, const CompressOptions& options);

// The GIF delay (hundredths of a second) as shown: delays below 2 play as 100 ms.
std::int32_t frame_duration_ms(std::uint16_t delay_cs);

}  // namespace kelvane::gif_to_webp

namespace kelvane::pipeline {

// GIF source to WebP: all frames decoded under a third of the memory budget, then converted.
Result<PathOutput> compress_gif_to_webp(ByteView input, const CompressOptions& options);

}  // namespace kelvane::pipeline
